# The Windows build's libraries. Boost is used header-only: the host's headers are the same on
# every system, its CMake configurations and libraries are built for Linux and are not used.
# Boost.JSON and Boost.URL are compiled from their src.hpp in one unit of zarnik_base.
set(boost_include ${CMAKE_BINARY_DIR}/boost-include)
file(MAKE_DIRECTORY ${boost_include})
if(NOT EXISTS ${boost_include}/boost)
  file(CREATE_LINK /usr/include/boost ${boost_include}/boost SYMBOLIC)
endif()
add_library(Boost::headers INTERFACE IMPORTED)
target_include_directories(Boost::headers SYSTEM INTERFACE ${boost_include})
# Windows 10 is the oldest system the program runs on.
target_compile_definitions(Boost::headers INTERFACE _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN
  NOMINMAX UNICODE _UNICODE)
target_link_libraries(Boost::headers INTERFACE ws2_32 mswsock)
add_library(Boost::json INTERFACE IMPORTED)
target_link_libraries(Boost::json INTERFACE Boost::headers)
add_library(Boost::url INTERFACE IMPORTED)
target_link_libraries(Boost::url INTERFACE Boost::headers)

# Only libraries that ship with Windows stay dynamic.
add_link_options(-static)
set(ZLIB_USE_STATIC_LIBS ON)
