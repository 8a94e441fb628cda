/*
 * Joins a window and a browser into one view, and shows errors in a message box that has no owner
 * window.
 */
#include "app/win32/hosts.hpp"
#include "app/win32/webview_browser.hpp"
#include "app/win32/window_host_calls.hpp"
#include "app/win32/window_host_view.hpp"
#include "base/win32.hpp"

namespace zarnik::app::win32 {

std::unique_ptr<View> Win32WindowHost::create(const WindowOptions& options) {
  std::unique_ptr<Win32View> view = Win32View::create(options);
  if (!view) return nullptr;
  // The window comes first because the browser is created inside it; if the browser fails, the
  // view goes with its window.
  std::unique_ptr<Browser> browser =
      Browser::create(static_cast<HWND>(view->handle()), runtime_, options);
  if (!browser) return nullptr;
  view->attach(std::move(browser));
  return view;
}

void Win32WindowHost::showError(std::string_view caption, const std::string& text) {
  calls::messageBox(nullptr, base::win::widen(text).c_str(), base::win::widen(caption).c_str(),
                    MB_OK | MB_ICONERROR);
}

}  // namespace zarnik::app::win32
