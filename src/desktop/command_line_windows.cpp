/*
 * Builds Windows command lines and finds program files. commandLine passes the program and each
 * argument through quoteArgument and joins them with spaces. findProgram tries the system folder,
 * then PATH, through searchIn, unless the name already holds a separator or colon.
 */
#include <windows.h>

#include <array>

#include "desktop/child_windows.hpp"

namespace zarnik::desktop {

// Backslashes are literal except before a quote, so only those runs (and the run before the
// closing quote) are doubled.
std::wstring quoteArgument(std::wstring_view arg) {
  // Without quotes an empty argument would vanish from the line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    return std::wstring(arg);
  }
  std::wstring out = L"\"";
  std::size_t slashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    // With one backslash before a quote, slashes is 1 and three are written: two that read back as
    // one, and one that escapes the quote.
    out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    out.push_back(c);
  }
  out.append(slashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

std::wstring commandLine(std::wstring_view program, const std::vector<std::wstring>& args) {
  std::wstring line = quoteArgument(program);
  for (const std::wstring& a : args) line.append(L" ").append(quoteArgument(a));
  return line;
}

namespace {

std::wstring searchIn(const wchar_t* folders, std::wstring_view name) {
  std::array<wchar_t, MAX_PATH> found{};
  const std::wstring file(name);
  const DWORD n = SearchPathW(folders, file.c_str(), L".exe", static_cast<DWORD>(found.size()),
                              found.data(), nullptr);
  // When the buffer is too small, SearchPathW returns the size it needs, so a large n also counts
  // as not found.
  if (n == 0 || n >= found.size()) return {};
  return std::wstring(found.data(), n);
}

std::wstring environment(const wchar_t* name) {
  const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring value(n, L'\0');
  // The first call counts the terminating null and the second does not, so this trims it.
  value.resize(GetEnvironmentVariableW(name, value.data(), n));
  return value;
}

}  // namespace

std::wstring findProgram(std::wstring_view program) {
  if (program.find_first_of(L"\\/:") != std::wstring_view::npos) return std::wstring(program);
  std::array<wchar_t, MAX_PATH> system{};
  const UINT n = GetSystemDirectoryW(system.data(), static_cast<UINT>(system.size()));
  if (n > 0 && n < system.size()) {
    if (auto found = searchIn(system.data(), program); !found.empty()) return found;
  }
  const std::wstring path = environment(L"PATH");
  if (path.empty()) return {};
  return searchIn(path.c_str(), program);
}

}  // namespace zarnik::desktop
