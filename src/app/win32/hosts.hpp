#pragma once

#include <windows.h>
// shellapi.h needs windows.h first
#include <shellapi.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/hosts.hpp"

namespace zarnik::app::win32 {

// Where the embedded browser comes from: the application folders of the WebView2 runtime, each
// holding one folder per installed version, and how long the creation of a browser may take
// before the page goes to the user's browser instead.
struct BrowserRuntime {
  std::vector<std::wstring> folders;
  std::chrono::milliseconds patience{20000};
};

// The runtime's application folders of this machine: per machine and per user.
BrowserRuntime installedRuntime();

// Win32 windows with the page in Microsoft Edge WebView2, made and driven on the calling thread.
class Win32WindowHost final : public WindowHost {
 public:
  Win32WindowHost() : Win32WindowHost(installedRuntime()) {}
  explicit Win32WindowHost(BrowserRuntime runtime) : runtime_(std::move(runtime)) {}

  // None when the runtime is missing, too old, or fails to create its browser in time.
  std::unique_ptr<View> create(const WindowOptions& options) override;
  // A message box with no owner and the stop icon.
  void showError(std::string_view caption, const std::string& text) override;

 private:
  const BrowserRuntime runtime_;
};

// The system calls of the tray, replaceable in tests.
struct TraySystem {
  // Shell_NotifyIconW.
  std::function<bool(DWORD message, const NOTIFYICONDATAW& data)> notify;
  // Shows the menu at the cursor for its owner and gives the chosen item's command, 0 for none.
  std::function<UINT(HMENU menu, HWND owner)> showMenu;
};

TraySystem shellTray();

// The shell's notification icon with a hidden window of its own, on the thread that calls
// `run`; the other operations are handed to that thread.
class Win32TrayHost final : public TrayHost {
 public:
  Win32TrayHost() : Win32TrayHost(shellTray()) {}
  explicit Win32TrayHost(TraySystem system);
  ~Win32TrayHost() override;

  void run(std::function<void()> ready) override;
  void setIcon() override;
  void setTooltip(std::string_view text) override;
  void onClick(std::function<void()> fn) override;
  // Items are only added on the tray's thread, by the tray's `ready`.
  Item addItem(std::string_view title, std::function<void()> clicked) override;
  void setTitle(Item item, std::string_view title) override;
  void quit() override;

 private:
  struct Icon;  // tray thread only

  static const wchar_t* windowClass();
  static LRESULT CALLBACK message(HWND window, UINT msg, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT msg, WPARAM wparam, LPARAM lparam);
  HWND open();
  void loop(std::function<void()> ready);
  void close();
  // Runs `fn` on the tray's thread, now when called there; nothing once the tray has quit.
  void act(std::function<void()> fn);
  void runQueued();
  void show();
  void showMenu();

  const TraySystem system_;
  const std::unique_ptr<Icon> icon_;

  std::mutex mu_;
  std::condition_variable cv_;
  HWND window_ = nullptr;  // while the loop runs
  DWORD thread_ = 0;
  bool quitting_ = false;
  std::deque<std::function<void()>> queue_;
};

}  // namespace zarnik::app::win32
