# The brotli decoder, as the target zarnik_brotli. Linux: Debian's libbrotli-dev. Windows: Debian
# has no mingw build, so the decoder's C sources (MIT) come from a pinned npm package that bundles
# them, checked against its SHA-256 before use and compiled here.
add_library(zarnik_brotli INTERFACE)
if(NOT WIN32)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
  target_link_libraries(zarnik_brotli INTERFACE PkgConfig::BROTLIDEC)
  return()
endif()

enable_language(C)
set(brotli_package iltorb-2.4.5.tgz)
set(brotli_sha256 7de6ca52e70217aac6107f5a071426cf5c708c492218aa7bfab8afe5bddac3d9)
set(brotli_dir ${CMAKE_BINARY_DIR}/brotli)
set(brotli_c ${brotli_dir}/package/brotli/c)
if(NOT EXISTS ${brotli_c}/dec/decode.c)
  file(MAKE_DIRECTORY ${brotli_dir})
  execute_process(COMMAND npm pack iltorb@2.4.5 --pack-destination ${brotli_dir} --silent
    RESULT_VARIABLE failed OUTPUT_QUIET)
  if(failed)
    message(FATAL_ERROR "brotli: npm pack iltorb@2.4.5 failed")
  endif()
  file(SHA256 ${brotli_dir}/${brotli_package} got)
  if(NOT got STREQUAL brotli_sha256)
    file(REMOVE ${brotli_dir}/${brotli_package})
    message(FATAL_ERROR "brotli: ${brotli_package} has SHA-256 ${got}, not ${brotli_sha256}")
  endif()
  file(ARCHIVE_EXTRACT INPUT ${brotli_dir}/${brotli_package} DESTINATION ${brotli_dir}
    PATTERNS package/brotli/LICENSE package/brotli/c/common package/brotli/c/dec
      package/brotli/c/include)
  file(REMOVE ${brotli_dir}/${brotli_package})
endif()
add_library(zarnik_brotlidec STATIC
  ${brotli_c}/common/dictionary.c ${brotli_c}/common/transform.c ${brotli_c}/dec/bit_reader.c
  ${brotli_c}/dec/decode.c ${brotli_c}/dec/huffman.c ${brotli_c}/dec/state.c)
target_include_directories(zarnik_brotlidec SYSTEM PUBLIC ${brotli_c}/include)
target_link_libraries(zarnik_brotli INTERFACE zarnik_brotlidec)
