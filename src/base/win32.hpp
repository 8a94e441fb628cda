#pragma once

// What the Windows halves share: the system speaks UTF-16, the program UTF-8, and the system's
// error numbers need their portable meaning so that callers can compare them with std::errc.
#include <string>
#include <string_view>
#include <system_error>

#include "base/error.hpp"

namespace zarnik::base::win {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// A Windows error number as a code: a missing file or folder compares equal to
// std::errc::no_such_file_or_directory, a refused access to std::errc::permission_denied.
std::error_code errorCode(unsigned long err);

// "op path: message" for the calling thread's last Windows error.
Error lastError(std::string_view op, std::string_view path);

}  // namespace zarnik::base::win
