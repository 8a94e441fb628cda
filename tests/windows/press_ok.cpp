// Finds the message box captioned as the first argument, writes its text to standard output in
// UTF-8 and presses its OK button. Exits 0 once pressed, 2 when no such box came within 30 s.
#include <windows.h>

#include <cstdio>
#include <string>

#include "base/win32.hpp"

namespace {

constexpr int kMessageText = 0xFFFF;  // the static control that holds a message box's text

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 64;
  HWND box = nullptr;
  // Another process's window: looked for again until it is there or the bound is reached.
  for (int i = 0; i < 300 && !box; ++i) {
    box = FindWindowW(L"#32770", argv[1]);
    if (!box) Sleep(100);
  }
  if (!box) return 2;
  wchar_t text[1024] = {};
  GetDlgItemTextW(box, kMessageText, text, 1024);
  std::fputs((zarnik::base::win::narrow(text) + "\n").c_str(), stdout);
  std::fflush(stdout);
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  return 0;
}
