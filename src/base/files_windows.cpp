#include <windows.h>

#include <cwchar>
#include <filesystem>

#include "base/files.hpp"
#include "base/format.hpp"
#include "base/win32.hpp"

namespace zarnik::base {

namespace {

// Closes the handle on every path.
struct Handle {
  HANDLE h;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

bool isSeparator(char c) {
  return c == '\\' || c == '/';
}

Error writeAll(HANDLE h, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
    DWORD n = 0;
    if (!WriteFile(h, bytes.data(), chunk, &n, nullptr)) return win::lastError("write", path);
    bytes.remove_prefix(n);
  }
  return {};
}

}  // namespace

Result<std::string> homeDir() {
  if (const wchar_t* home = _wgetenv(L"USERPROFILE"); home != nullptr && *home != L'\0') {
    return win::narrow(home);
  }
  return Error::make(ErrorCode::notDefined, {"%userprofile%"});
}

Result<std::string> readFile(const std::string& path) {
  // Shared for deletion too, so that a reader never makes a replacement of the file fail.
  Handle f{CreateFileW(win::widen(path).c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (f.h == INVALID_HANDLE_VALUE) return win::lastError("open", path);
  std::string out;
  char buf[16384];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(f.h, buf, sizeof buf, &n, nullptr)) return win::lastError("read", path);
    if (n == 0) return out;
    out.append(buf, n);
  }
}

// The new bytes reach the disk before the one step that puts them in place, and that step is
// itself written through, so a crash at any moment leaves the old or the new file whole.
Error replaceFile(const std::string& path, std::string_view bytes) {
  const std::string tmp = path + ".tmp";
  const std::wstring wtmp = win::widen(tmp);
  {
    Handle f{CreateFileW(wtmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (f.h == INVALID_HANDLE_VALUE) return win::lastError("open", tmp);
    if (Error err = writeAll(f.h, bytes, tmp)) return err;
    if (!FlushFileBuffers(f.h)) return win::lastError("sync", tmp);
  }
  if (!MoveFileExW(wtmp.c_str(), win::widen(path).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return win::lastError("rename", tmp);
  }
  return {};
}

// The folder inherits the access rules of the user's profile, which only the user may read;
// Windows has no permission bits for `mode` to set.
Error makeDirs(const std::string& path, unsigned) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(win::widen(path)), ec);
  if (ec) return Error::fromCode(ec, format("mkdir %s: %s", {path, ec.message()}));
  if (!isDir(path)) {
    const auto code = std::make_error_code(std::errc::not_a_directory);
    return Error::fromCode(code, format("mkdir %s: %s", {path, code.message()}));
  }
  return {};
}

Error removeFile(const std::string& path) {
  if (!DeleteFileW(win::widen(path).c_str())) return win::lastError("remove", path);
  return {};
}

bool isDir(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(std::filesystem::path(win::widen(path)), ec);
}

// A drive letter with a separator, or a network path; "C:x" is relative to the drive's current
// folder and "\x" to the current drive, so neither names one place.
bool isAbsolutePath(std::string_view path) {
  if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) return true;
  const bool letter = path.size() >= 3 &&
                      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  return letter && path[1] == ':' && isSeparator(path[2]);
}

std::string joinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && !isSeparator(out.back())) out += '\\';
  out += name;
  return out;
}

}  // namespace zarnik::base
