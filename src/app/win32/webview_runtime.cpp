#include "app/win32/webview_runtime.hpp"

#include <windows.h>
// shlobj.h needs windows.h first
#include <shlobj.h>

#include <array>
#include <charconv>
#include <optional>

#include "app/win32/hosts.hpp"
#include "base/win32.hpp"

namespace zarnik::app::win32 {

namespace {

using Version = std::array<unsigned, 4>;

// The first runtime with the environment, the controller and their settings as declared here.
constexpr Version kOldest{86, 0, 616, 0};

// Where a version folder keeps the library that the runtime's own loader calls.
constexpr const wchar_t* kLibrary = L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";

constexpr const wchar_t* kApplication = L"\\Microsoft\\EdgeWebView\\Application";

// "120.0.2210.91": four decimal numbers; anything else is not a version folder.
std::optional<Version> version(const std::wstring& name) {
  const std::string text = base::win::narrow(name);
  Version v{};
  const char* at = text.data();
  const char* const end = at + text.size();
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i > 0 && (at == end || *at++ != '.')) return std::nullopt;
    const auto [next, err] = std::from_chars(at, end, v[i]);
    if (err != std::errc()) return std::nullopt;
    at = next;
  }
  if (at != end) return std::nullopt;
  return v;
}

bool isFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring knownFolder(const KNOWNFOLDERID& id) {
  PWSTR path = nullptr;
  std::wstring folder;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path))) folder = path;
  CoTaskMemFree(path);
  return folder;
}

}  // namespace

std::wstring findRuntime(const std::vector<std::wstring>& folders) {
  Version newest = kOldest;
  std::wstring found;
  for (const std::wstring& folder : folders) {
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) continue;
    do {
      const auto v = version(entry.cFileName);
      if (!v || *v < newest) continue;
      std::wstring library = folder + L"\\" + entry.cFileName + kLibrary;
      if (!isFile(library)) continue;
      newest = *v;
      found = std::move(library);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
  }
  return found;
}

// Installed for the whole machine, or without elevation for this user.
BrowserRuntime installedRuntime() {
  BrowserRuntime runtime;
  for (const KNOWNFOLDERID* id : {&FOLDERID_ProgramFilesX86, &FOLDERID_LocalAppData}) {
    const std::wstring folder = knownFolder(*id);
    if (!folder.empty()) runtime.folders.push_back(folder + kApplication);
  }
  return runtime;
}

}  // namespace zarnik::app::win32
