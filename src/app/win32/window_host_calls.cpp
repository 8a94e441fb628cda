/*
 * Looks up each Windows function by name on its first call and keeps the pointer in a static. A
 * function that was not found stays null for the run, and its wrapper then answers with a failure
 * value of the same type.
 */
#include "app/win32/window_host_calls.hpp"

namespace zarnik::app::win32::calls {

namespace {

// The libraries stay loaded for the whole run, as the functions taken from them may be called
// at any time.
template <class Function>
Function* load(const wchar_t* library, const char* name) {
  // Searched in the system folder only, so a library of the same name beside the program is not
  // picked up.
  HMODULE module = LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module) return nullptr;
  return reinterpret_cast<Function*>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

}  // namespace

BOOL isIconic(HWND window) {
  static auto* const fn = load<BOOL WINAPI(HWND)>(L"user32.dll", "IsIconic");
  return fn ? fn(window) : FALSE;
}

BOOL showWindow(HWND window, int show) {
  static auto* const fn = load<BOOL WINAPI(HWND, int)>(L"user32.dll", "ShowWindow");
  return fn ? fn(window, show) : FALSE;
}

BOOL setForegroundWindow(HWND window) {
  static auto* const fn = load<BOOL WINAPI(HWND)>(L"user32.dll", "SetForegroundWindow");
  return fn ? fn(window) : FALSE;
}

int messageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT flags) {
  static auto* const fn =
      load<int WINAPI(HWND, LPCWSTR, LPCWSTR, UINT)>(L"user32.dll", "MessageBoxW");
  // 0 is also what MessageBoxW gives when it fails.
  return fn ? fn(owner, text, caption, flags) : 0;
}

HRESULT dwmSetWindowAttribute(HWND window, DWORD attribute, const void* value, DWORD size) {
  static auto* const fn =
      load<HRESULT WINAPI(HWND, DWORD, LPCVOID, DWORD)>(L"dwmapi.dll", "DwmSetWindowAttribute");
  return fn ? fn(window, attribute, value, size) : E_NOTIMPL;
}

UINT dpiForWindow(HWND window) {
  static auto* const fn = load<UINT WINAPI(HWND)>(L"user32.dll", "GetDpiForWindow");
  const UINT dpi = fn ? fn(window) : 0;
  // Covers both a missing function and a window handle that the system rejects, as each gives 0.
  return dpi ? dpi : USER_DEFAULT_SCREEN_DPI;
}

}  // namespace zarnik::app::win32::calls
