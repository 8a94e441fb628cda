#include <windows.h>

#include "app/shell/data_folder.hpp"
#include "base/files.hpp"
#include "base/win32.hpp"

namespace zarnik::app {

// "LOCALAPPDATA" joined with "tunnel-app"; unset or empty leaves the browser's default.
std::string userDataFolder() {
  const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
  if (n <= 1) return {};
  std::wstring folder(n, L'\0');
  folder.resize(GetEnvironmentVariableW(L"LOCALAPPDATA", folder.data(), n));
  if (folder.empty()) return {};
  return base::joinPath(base::win::narrow(folder), "tunnel-app");
}

// WebView2 keeps its cache inside the user-data folder.
std::string userCacheFolder() {
  return {};
}

}  // namespace zarnik::app
