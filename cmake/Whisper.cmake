# whisper.cpp (with ggml) from the source tree that scripts/setup.sh unpacks. ggml, whisper
# and the llama library are shared libraries that ship beside the program; the CPU code of
# ggml is a set of loadable modules, one per instruction-set level, and the program loads
# the best one the processor runs when it starts (src/platform/speech/ComputeBackends).
set(ZUVO_WHISPER_DIR "${PROJECT_SOURCE_DIR}/build/_deps/whisper.cpp" CACHE PATH "whisper.cpp source tree")
if(NOT EXISTS "${ZUVO_WHISPER_DIR}/CMakeLists.txt")
  message(FATAL_ERROR "whisper.cpp source not found at ${ZUVO_WHISPER_DIR}: run scripts/setup.sh first")
endif()
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  message(WARNING "SOURCE_DATE_EPOCH is set: ggml turns its CPU options off and runs much slower")
endif()
option(ZUVO_CPU_VARIANTS
  "One ggml CPU module per instruction-set level (OFF: a single AVX2 baseline module, quicker to build)" ON)

# The engines' libraries and modules all land in one folder of the build tree, which is
# also where the program's run path points before it is installed.
set(ZUVO_ENGINE_DIR "${CMAKE_BINARY_DIR}/bin")

# The subproject asks for an old CMake policy level, so plain set() does not reach its options.
# The variants set their own instruction sets; the single module is the portable baseline
# that every x86-64 machine of the last decade runs (AVX2, FMA, F16C, BMI2).
# tinyBLAS ("llamafile") matrix kernels: at the AVX2 level they took the encoder from 8.0 s to
# 5.2 s here; bench_transcriber compares the AVX-512 level with and without them.
foreach(on BUILD_SHARED_LIBS GGML_OPENMP GGML_BACKEND_DL GGML_LLAMAFILE GGML_AVX GGML_AVX2 GGML_FMA GGML_F16C
        GGML_BMI2)
  set(${on} ON CACHE BOOL "" FORCE)
endforeach()
foreach(off WHISPER_BUILD_TESTS WHISPER_BUILD_EXAMPLES WHISPER_BUILD_SERVER WHISPER_CURL WHISPER_SDL2 GGML_BLAS
        GGML_NATIVE GGML_AVX512)
  set(${off} OFF CACHE BOOL "" FORCE)
endforeach()
set(GGML_CPU_ALL_VARIANTS ${ZUVO_CPU_VARIANTS} CACHE BOOL "" FORCE)

# Installed, the libraries find each other in the one folder they share.
set(CMAKE_INSTALL_RPATH "$ORIGIN")
# No Qt in there: spare its thirty-odd targets the moc scan.
set(CMAKE_AUTOMOC OFF)
add_subdirectory("${ZUVO_WHISPER_DIR}" "${CMAKE_BINARY_DIR}/_whisper" EXCLUDE_FROM_ALL SYSTEM)
set(CMAKE_AUTOMOC ON)
set_target_properties(ggml ggml-base whisper PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${ZUVO_ENGINE_DIR}")

# The CPU modules ggml built, by target name.
set(zuvo_cpu_modules)
foreach(backend IN LISTS GGML_AVAILABLE_BACKENDS)
  if(backend MATCHES "^ggml-cpu" AND TARGET ${backend})
    list(APPEND zuvo_cpu_modules ${backend})
  endif()
endforeach()
# The AMX module (sapphirerapids). GCC's tile-configuration intrinsic tells the compiler it
# reads only the first bytes of the configuration, so the dead-store pass may drop the
# stores that fill the rest; then every tile load faults with an illegal instruction as soon
# as a q8_0 or q4_0 matrix reaches the AMX kernels. GCC 12 does so at -O3 (whisper.cpp's own
# Release build crashed that way here); without that pass the configuration is always
# written, whatever the optimization level (tests/platform/speech runs the kernels).
if(TARGET ggml-cpu-sapphirerapids AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(ggml-cpu-sapphirerapids PRIVATE -fno-dse)
endif()
set_target_properties(${zuvo_cpu_modules} PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${ZUVO_ENGINE_DIR}")
# The engines' kernels at -O3, whisper.cpp's own release level, in every optimized build (the
# project's build types stop at -O2, which leaves ggml's inner loops slower).
if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  foreach(engine ggml-base ggml whisper ${zuvo_cpu_modules})
    target_compile_options(${engine} PRIVATE -O3 -Wno-stringop-overflow)
  endforeach()
endif()
