#pragma once

// Windows functions called by name, loaded on first use: a system that lacks one answers as if
// the call had failed.
#include <windows.h>

namespace zarnik::app::win32::calls {

BOOL isIconic(HWND window);
BOOL showWindow(HWND window, int show);
BOOL setForegroundWindow(HWND window);
int messageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT flags);
HRESULT dwmSetWindowAttribute(HWND window, DWORD attribute, const void* value, DWORD size);
// The window's dots per inch; 96 where the system cannot say.
UINT dpiForWindow(HWND window);

}  // namespace zarnik::app::win32::calls
