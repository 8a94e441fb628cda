// Finds the message box captioned as the first argument, writes its text to standard output in
// UTF-8 and presses its OK button. Exits 0 once pressed, 2 when no such box came within 30 s.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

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
  std::fputs((utf8(text) + "\n").c_str(), stdout);
  std::fflush(stdout);
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  return 0;
}
