# Our own code builds without warnings; third-party headers come in as system headers.
add_library(zarnik_warnings INTERFACE)
target_compile_options(zarnik_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Woverloaded-virtual -Wimplicit-fallthrough -Wno-missing-field-initializers -Werror
  # g++ 12 reports false overflows inside libstdc++ at high optimisation, and (under the thread
  # sanitizer) a false mismatch between Asio's coroutine-frame allocation and release.
  $<$<CXX_COMPILER_ID:GNU>:-Wno-stringop-overflow -Wno-array-bounds -Wno-restrict -Wno-mismatched-new-delete>)

# A module library from every source file of its folder: files are added and removed without
# touching the build. Files ending in _windows.cpp belong to the Windows build, those ending in
# _posix.cpp to the others, those ending in _gtk.cpp to the GTK desktop.
# A module is its folder's sources and those of the subfolders listed after DIRS (last); the
# other arguments are the modules and libraries it uses.
function(zarnik_module name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "DIRS")
  set(globs ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(dir ${arg_DIRS})
    list(APPEND globs ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${globs})
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "_posix\\.cpp$")
  else()
    list(FILTER sources EXCLUDE REGEX "_windows\\.cpp$")
  endif()
  if(NOT ZARNIK_GTK)
    list(FILTER sources EXCLUDE REGEX "_gtk\\.cpp$")
  endif()
  if(NOT sources)
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${arg_UNPARSED_ARGUMENTS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC zarnik_warnings ${arg_UNPARSED_ARGUMENTS})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_precompile_headers(${name} REUSE_FROM zarnik_pch)
endfunction()
