#pragma once

#include <windows.h>

namespace zarnik::app::win32 {

// Registers a window class of this program with the arrow cursor and the system's window
// colour; gives its name, or none when the system refuses it.
const wchar_t* registerWindowClass(const wchar_t* name, WNDPROC proc);

}  // namespace zarnik::app::win32
