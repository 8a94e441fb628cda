/*
 * Registers a window class under the caller's own name pointer, which must stay valid as long as
 * the result is used.
 */
#include "app/win32/window_host_class.hpp"

namespace zarnik::app::win32 {

const wchar_t* registerWindowClass(const wchar_t* name, WNDPROC proc) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // A system colour used as a brush is given as its index plus one.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = name;
  return RegisterClassExW(&wc) ? name : nullptr;
}

}  // namespace zarnik::app::win32
