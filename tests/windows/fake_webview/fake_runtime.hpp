#pragma once

// The control of the fake WebView2 runtime that the window tests build: how its entry point
// answers, and what it was given.
#include <windows.h>

namespace zarnik::testing::fake_webview {

enum class Behaviour : int {
  succeed,
  refuse,           // the entry point fails at once
  failEnvironment,  // the environment's handler hears of a failure
  neverAnswer,      // the environment's handler is kept and never called
  failController,   // the controller's handler hears of a failure
};

struct Record {
  int calls;   // of the entry point
  int live;    // objects of the fake still referenced
  int closed;  // controllers closed
  bool folderGiven;
  wchar_t folder[MAX_PATH];  // the user-data folder
  int devtools;              // -1 until set
  wchar_t navigated[512];
  RECT bounds;
  int focused;  // times the browser was given the keyboard
};

// Exported by the fake under these names. Behaving anew starts a new record.
using Behave = void (*)(Behaviour behaviour);
using Recorded = const Record* (*)();
inline constexpr const char* kBehave = "fakeBehave";
inline constexpr const char* kRecorded = "fakeRecorded";

}  // namespace zarnik::testing::fake_webview
