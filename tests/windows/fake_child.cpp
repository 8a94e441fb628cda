// A child program for the desktop tests, in place of "rundll32" and "powershell". Told what to
// do by its environment:
//   ZARNIK_CHILD_ARGS    a file that receives its arguments, one per line, in UTF-8
//   ZARNIK_CHILD_OUTPUT  text written to standard output as UTF-8, as it is
//   ZARNIK_CHILD_HOLD    a name: the child sets the event "<name>-started", then waits for
//                        "<name>-release" before it ends
//   ZARNIK_CHILD_EXIT    its exit code
#include <windows.h>
// shellapi.h needs windows.h first
#include <shellapi.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/win32.hpp"

namespace {

std::wstring env(const wchar_t* name) {
  const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring value(n, L'\0');
  value.resize(GetEnvironmentVariableW(name, value.data(), n));
  return value;
}

void recordArguments(const std::wstring& file) {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::ofstream out(std::filesystem::path(file), std::ios::binary);
  for (int i = 1; i < argc; ++i) out << zarnik::base::win::narrow(argv[i]) << '\n';
  LocalFree(argv);
}

void hold(const std::wstring& name) {
  const HANDLE started = CreateEventW(nullptr, TRUE, FALSE, (name + L"-started").c_str());
  const HANDLE release = CreateEventW(nullptr, TRUE, FALSE, (name + L"-release").c_str());
  SetEvent(started);
  WaitForSingleObject(release, INFINITE);
  CloseHandle(started);
  CloseHandle(release);
}

}  // namespace

int main() {
  if (const auto file = env(L"ZARNIK_CHILD_ARGS"); !file.empty()) recordArguments(file);
  if (const auto text = zarnik::base::win::narrow(env(L"ZARNIK_CHILD_OUTPUT")); !text.empty()) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()),
              &written, nullptr);
  }
  if (const auto name = env(L"ZARNIK_CHILD_HOLD"); !name.empty()) hold(name);
  return std::atoi(zarnik::base::win::narrow(env(L"ZARNIK_CHILD_EXIT")).c_str());
}
