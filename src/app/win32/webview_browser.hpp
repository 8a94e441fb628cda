#pragma once

#include <windows.h>
#include <wrl/client.h>

#include <memory>
#include <string>

#include "app/win32/hosts.hpp"
#include "app/win32/webview_com.hpp"

namespace zarnik::app::win32 {

// The page's browser inside a window: WebView2's environment, controller and view, on the
// window's thread.
class Browser {
 public:
  // The browser filling `window`, or none when the runtime is missing, too old or fails in any
  // way, also by not finishing within the runtime's patience. Runs the thread's messages while
  // it waits.
  static std::unique_ptr<Browser> create(HWND window, const BrowserRuntime& runtime,
                                         const WindowOptions& options);
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;
  // Closes the browser and releases every reference.
  ~Browser();

  void navigate(const std::string& url);
  // Fills the window's client area.
  void fit(HWND window);
  void focus();
  // The window moved: the browser's popups follow.
  void moved();

 private:
  template <class T>
  using Ptr = Microsoft::WRL::ComPtr<T>;

  Browser() = default;

  bool apartment_ = false;  // this object's share of the thread's COM
  Ptr<webview2::ICoreWebView2Environment> environment_;
  Ptr<webview2::ICoreWebView2Controller> controller_;
  Ptr<webview2::ICoreWebView2> view_;
};

}  // namespace zarnik::app::win32
