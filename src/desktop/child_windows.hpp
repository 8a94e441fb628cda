#pragma once

// The Windows side of the child programs: how their command line is written, where a program
// named without a folder is found, and the folder dialog run by a program of the caller's
// choice.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace zarnik::desktop {

// One argument written so that the Windows command-line rules (CommandLineToArgvW, the C
// runtime) read it back unchanged.
std::wstring quoteArgument(std::wstring_view arg);
// The program and its arguments as one command line.
std::wstring commandLine(std::wstring_view program, const std::vector<std::wstring>& args);

// The program's file: a name with a folder as it is; a bare name (".exe" added) from the
// system folder, else from PATH, never from the current folder. Empty when not found.
std::wstring findProgram(std::wstring_view program);

// `pickFolder` with `program` in place of "powershell".
base::Result<std::string> pickFolderWith(const std::string& program);

}  // namespace zarnik::desktop
