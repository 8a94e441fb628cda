# Our own code builds without warnings; third-party headers come in as system headers.
add_library(zarnik_warnings INTERFACE)
target_compile_options(zarnik_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Woverloaded-virtual -Wimplicit-fallthrough -Werror)

# Every module library links this: warnings, Boost and the shared precompiled header.
function(zarnik_module name)
  target_link_libraries(${name} PUBLIC zarnik_warnings)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  if(TARGET zarnik_pch AND NOT name STREQUAL "zarnik_pch")
    target_precompile_headers(${name} REUSE_FROM zarnik_pch)
  endif()
endfunction()
