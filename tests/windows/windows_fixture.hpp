#pragma once

// What the Windows tests share: a fresh folder, and files made in it with the Windows API.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/random.hpp"
#include "base/win32.hpp"

namespace zarnik::testing {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class WinTempDir {
 public:
  WinTempDir()
      : path_(std::filesystem::temp_directory_path() /
              ("zarnik-" + base::randomText(10, "abcdefghijklmnopqrstuvwxyz234567"))) {
    std::filesystem::create_directories(path_);
  }
  ~WinTempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  WinTempDir(const WinTempDir&) = delete;
  WinTempDir& operator=(const WinTempDir&) = delete;

  // The path in UTF-8 with Windows separators, as the program's callers give it.
  std::string path() const { return base::win::narrow(path_.wstring()); }
  std::string file(const std::string& name) const { return path() + "\\" + name; }

  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(path_ / std::filesystem::path(base::win::widen(name)), std::ios::binary) << bytes;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(path_ / std::filesystem::path(base::win::widen(name)), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::filesystem::path path_;
};

// An environment variable of this process, in UTF-8, set for the life of the object (or removed
// when `value` is null), then put back.
class WinScopedEnv {
 public:
  WinScopedEnv(const char* name, const char* value) : name_(base::win::widen(name)) {
    if (const wchar_t* old = _wgetenv(name_.c_str())) old_ = old;
    _wputenv_s(name_.c_str(), base::win::widen(value ? value : "").c_str());
  }
  ~WinScopedEnv() { _wputenv_s(name_.c_str(), old_.c_str()); }
  WinScopedEnv(const WinScopedEnv&) = delete;
  WinScopedEnv& operator=(const WinScopedEnv&) = delete;

 private:
  std::wstring name_;
  std::wstring old_;
};

}  // namespace zarnik::testing
