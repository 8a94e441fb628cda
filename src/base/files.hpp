#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace zarnik::base {

// The user's home folder, or the error of looking it up.
Result<std::string> homeDir();

Result<std::string> readFile(const std::string& path);

// Writes `path` + ".tmp" with permissions 0600, flushes it to disk and renames it over `path`,
// so that a crash leaves either the old or the new file. The previous file is untouched on
// every failure.
Error replaceFile(const std::string& path, std::string_view bytes);

// Creates the folder and any missing parents with the given permissions.
Error makeDirs(const std::string& path, unsigned mode);

Error removeFile(const std::string& path);

// Whether the folder exists (a link to a folder counts).
bool isDir(const std::string& path);

// An absolute path by the rules of this operating system.
bool isAbsolutePath(std::string_view path);

std::string joinPath(std::string_view dir, std::string_view name);

}  // namespace zarnik::base
