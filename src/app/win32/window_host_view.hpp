#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "app/shell/hosts.hpp"

namespace zarnik::app::win32 {

class Browser;

// A top-level Win32 window with the page's browser in it, driven from the thread that made it.
// It stays hidden until the first `navigate`.
class Win32View final : public View {
 public:
  // The window, still without a browser; none when the system refuses it.
  static std::unique_ptr<Win32View> create(const WindowOptions& options);
  // Closes the browser and destroys the window.
  ~Win32View() override;

  // The browser that fills the window from now on.
  void attach(std::unique_ptr<Browser> browser);

  void* handle() override { return window_; }
  void setMinSize(int width, int height) override;
  void navigate(const std::string& url) override;
  void run() override;
  void dispatch(std::function<void(View&)> fn) override;
  void terminate() override;
  void raise() override;
  void colourFrame(const Frame& frame) override;

 private:
  Win32View(HWND window, bool keepFocus);

  static const wchar_t* windowClass();
  static LRESULT CALLBACK message(HWND window, UINT msg, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT msg, WPARAM wparam, LPARAM lparam);
  void runQueued();
  // A size given at 96 dots per inch, at the window's own.
  SIZE scaled(SIZE size) const;
  void placeCentred(SIZE size);

  HWND window_;        // none once destroyed
  const HWND target_;  // where other threads post: a destroyed window only drops their work
  const bool keepFocus_;
  std::unique_ptr<Browser> browser_;
  SIZE min_{};
  bool ended_ = false;

  std::mutex mu_;
  std::deque<std::function<void(View&)>> queue_;
};

}  // namespace zarnik::app::win32
