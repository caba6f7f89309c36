# Warnings for Zuvo's own targets only; third-party code keeps its own flags.
add_library(zuvo_warnings INTERFACE)
target_compile_options(zuvo_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Woverloaded-virtual -Wsuggest-override
  $<$<BOOL:${ZUVO_WERROR}>:-Werror>)
# Qt keeps its "signals"/"slots" keywords out of our code; platform headers such as GLib
# use those names.
target_compile_definitions(zuvo_warnings INTERFACE QT_NO_KEYWORDS)

# Mark a target as ours: warnings, and the src/ folder as include root.
function(zuvo_target target)
  target_link_libraries(${target} PRIVATE zuvo_warnings)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
endfunction()
