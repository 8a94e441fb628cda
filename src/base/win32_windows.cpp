/*
 * Converts text between UTF-8 and UTF-16 and turns Windows error numbers into portable codes and
 * Error values. Both conversions call the system twice with the same input, first to measure and
 * then to fill. lastError depends on the thread's last error, so call it right after the failed
 * call, before another one can replace it.
 */
#include <windows.h>

#include "base/format.hpp"
#include "base/win32.hpp"

namespace zarnik::base::win {

std::wstring widen(std::string_view utf8) {
  // The system call rejects a length of zero, so empty text is answered here.
  if (utf8.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  // The length was passed explicitly, so n counts no terminator.
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                                    nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::error_code errorCode(unsigned long err) {
  switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
      return std::make_error_code(std::errc::no_such_file_or_directory);
    case ERROR_ACCESS_DENIED:
    // A file that another process holds open without sharing counts as refused access.
    case ERROR_SHARING_VIOLATION:
      return std::make_error_code(std::errc::permission_denied);
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return std::make_error_code(std::errc::file_exists);
    case ERROR_DIRECTORY:
      return std::make_error_code(std::errc::not_a_directory);
    default:
      // Other numbers stay as they are under the system category, so their message can still be
      // looked up.
      return {static_cast<int>(err), std::system_category()};
  }
}

Error lastError(std::string_view op, std::string_view path) {
  // Read first, before building the text can touch the last error.
  const std::error_code code = errorCode(GetLastError());
  return Error::fromCode(code, format("%s %s: %s", {op, path, code.message()}));
}

}  // namespace zarnik::base::win
