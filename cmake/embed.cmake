# Writes OUTPUT: a C++ file that holds every file under DIR as bytes, by its path relative to
# DIR, for the function `zarnik::control::uiFiles()`.
file(GLOB_RECURSE files RELATIVE ${DIR} ${DIR}/*)
list(SORT files)
set(arrays "")
set(entries "")
set(index 0)
foreach(name ${files})
  file(READ ${DIR}/${name} hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char file${index}[] = {${bytes}0};\n")
  string(APPEND entries "      {\"${name}\", {reinterpret_cast<const char*>(file${index}), ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUTPUT}.tmp "// Generated from the page's folder at build time.
#include \"control/page_files.hpp\"

namespace zarnik::control {
namespace {
${arrays}}  // namespace

std::shared_ptr<base::fs::FileSystem> uiFiles() {
  static const auto files = std::make_shared<base::fs::MemoryFileSystem>(
      std::map<std::string, std::string_view>{
${entries}      });
  return files;
}

}  // namespace zarnik::control
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
