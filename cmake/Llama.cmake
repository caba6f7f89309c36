# The llama library that ships in the whisper.cpp tree (examples/talk-llama), a shared
# library beside whisper's, built against whisper's own ggml so that one ggml (and one set
# of CPU modules) serves speech and language models.
# Needs cmake/Whisper.cmake first (for ZUVO_WHISPER_DIR and the ggml target).
set(ZUVO_LLAMA_DIR "${ZUVO_WHISPER_DIR}/examples/talk-llama")
if(NOT EXISTS "${ZUVO_LLAMA_DIR}/llama.h")
  message(FATAL_ERROR "llama sources not found at ${ZUVO_LLAMA_DIR}: run scripts/setup.sh first")
endif()

set(zuvo_llama_units
  llama.cpp llama-adapter.cpp llama-arch.cpp llama-batch.cpp llama-chat.cpp llama-context.cpp
  llama-cparams.cpp llama-grammar.cpp llama-graph.cpp llama-hparams.cpp llama-impl.cpp
  llama-io.cpp llama-kv-cache.cpp llama-kv-cache-iswa.cpp llama-kv-cache-dsa.cpp
  llama-memory-recurrent.cpp llama-memory-hybrid.cpp llama-memory-hybrid-iswa.cpp
  llama-memory.cpp llama-mmap.cpp llama-model-loader.cpp llama-model-saver.cpp llama-model.cpp
  llama-quant.cpp llama-sampler.cpp llama-vocab.cpp unicode.cpp unicode-data.cpp)
list(TRANSFORM zuvo_llama_units PREPEND "${ZUVO_LLAMA_DIR}/")
# One file per model architecture; the tree is pinned by its checksum, so the set is fixed
# for a given tree (the same selection the upstream build makes).
file(GLOB zuvo_llama_models "${ZUVO_LLAMA_DIR}/models/*.cpp")

add_library(llama SHARED EXCLUDE_FROM_ALL ${zuvo_llama_units} ${zuvo_llama_models})
set_target_properties(llama PROPERTIES CXX_STANDARD 17 CXX_EXTENSIONS OFF
  LIBRARY_OUTPUT_DIRECTORY "${ZUVO_ENGINE_DIR}")
target_compile_definitions(llama PRIVATE LLAMA_BUILD PUBLIC LLAMA_SHARED)
target_include_directories(llama PRIVATE "${ZUVO_LLAMA_DIR}")
target_link_libraries(llama PUBLIC ggml)

# The folder holds the library's private headers too: users see only llama.h, copied into
# a folder of its own in the build tree.
set(zuvo_llama_include "${CMAKE_BINARY_DIR}/_llama/include")
configure_file("${ZUVO_LLAMA_DIR}/llama.h" "${zuvo_llama_include}/llama.h" COPYONLY)
target_include_directories(llama SYSTEM INTERFACE "${zuvo_llama_include}")
