/*
 * Holds a top-level window and the browser that fills it. create() makes the window hidden and
 * sizes it, attach() adds the browser, navigate() shows the window and run() pumps messages until
 * ended_ is set. Other threads hand in work through dispatch(), which the window's thread runs on
 * a posted message. The window can go before the object does: its last messages drop the browser
 * and clear window_, which is why the methods test both.
 */
#include "app/win32/window_host_view.hpp"

#include <algorithm>
#include <utility>

#include "app/win32/webview_browser.hpp"
#include "app/win32/window_host_calls.hpp"
#include "app/win32/window_host_class.hpp"
#include "base/win32.hpp"

namespace zarnik::app::win32 {

namespace {

constexpr UINT kRunQueued = WM_APP + 1;
constexpr DWORD kUseImmersiveDarkMode = 20;
constexpr DWORD kCaptionColour = 35;

// Shared icons belong to the system, which releases them with the program.
void setIcon(HWND window, int id, WPARAM which, int width, int height) {
  HANDLE icon = LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_ICON,
                           GetSystemMetrics(width), GetSystemMetrics(height), LR_SHARED);
  if (icon) SendMessageW(window, WM_SETICON, which, reinterpret_cast<LPARAM>(icon));
}

}  // namespace

const wchar_t* Win32View::windowClass() {
  // Registered once; the result, even a refusal, holds for the whole run.
  static const wchar_t* const name = registerWindowClass(L"ZarnikWindow", &Win32View::message);
  return name;
}

std::unique_ptr<Win32View> Win32View::create(const WindowOptions& options) {
  const wchar_t* const cls = windowClass();
  if (!cls) return nullptr;
  HWND window = CreateWindowExW(0, cls, base::win::widen(options.title).c_str(),
                                WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, static_cast<HWND>(options.parent), nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  if (!window) return nullptr;
  // From here on messages reach the object; those sent during creation got the default handling.
  std::unique_ptr<Win32View> view(new Win32View(window, options.keepFocus));
  setIcon(window, options.icon, ICON_BIG, SM_CXICON, SM_CYICON);
  setIcon(window, options.icon, ICON_SMALL, SM_CXSMICON, SM_CYSMICON);
  const SIZE size = view->scaled({options.width, options.height});
  if (options.centre) {
    view->placeCentred(size);
  } else {
    // Keeps the position the system chose and changes just the size.
    SetWindowPos(window, nullptr, 0, 0, size.cx, size.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  return view;
}

Win32View::Win32View(HWND window, bool keepFocus)
    : window_(window), target_(window), keepFocus_(keepFocus) {
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

Win32View::~Win32View() {
  // The browser goes while its window still exists. DestroyWindow then sends the final messages to
  // handle(), with the members still alive.
  browser_.reset();
  if (window_) DestroyWindow(window_);
}

void Win32View::attach(std::unique_ptr<Browser> browser) {
  browser_ = std::move(browser);
  // The window got its size before it had a browser, so the browser is fitted once here.
  if (browser_ && window_) browser_->fit(window_);
}

void Win32View::setMinSize(int width, int height) {
  min_ = {width, height};
}

void Win32View::navigate(const std::string& url) {
  if (!window_) return;
  if (browser_) browser_->navigate(url);
  // The window was created hidden, and this is what first shows it.
  calls::showWindow(window_, SW_SHOWNORMAL);
}

void Win32View::run() {
  MSG msg;
  // The flag is read before each message, so a terminate() called from a function run by this loop
  // ends it right after that message.
  while (!ended_ && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// Queued under the lock, posted outside it: the window's thread takes the whole queue.
void Win32View::dispatch(std::function<void(View&)> fn) {
  {
    const std::lock_guard lock(mu_);
    queue_.push_back(std::move(fn));
  }
  // Uses target_, which keeps the handle, because window_ becomes null on the window's thread when
  // the window is destroyed.
  PostMessageW(target_, kRunQueued, 0, 0);
}

void Win32View::terminate() {
  ended_ = true;
}

void Win32View::raise() {
  if (!window_) return;
  // Restored first, as a minimised window would otherwise stay minimised.
  if (calls::isIconic(window_)) calls::showWindow(window_, SW_RESTORE);
  calls::setForegroundWindow(window_);
}

void Win32View::colourFrame(const Frame& frame) {
  if (!window_) return;
  calls::dwmSetWindowAttribute(window_, kUseImmersiveDarkMode, &frame.darkMode,
                               sizeof frame.darkMode);
  calls::dwmSetWindowAttribute(window_, kCaptionColour, &frame.caption, sizeof frame.caption);
}

void Win32View::runQueued() {
  std::deque<std::function<void(View&)>> work;
  {
    const std::lock_guard lock(mu_);
    // Taken in one go, so that the functions run without the lock and may call dispatch()
    // themselves; what they add waits for its own message.
    work.swap(queue_);
  }
  for (auto& fn : work) fn(*this);
}

SIZE Win32View::scaled(SIZE size) const {
  // Sizes are given for 96 dots per inch: at 144, 800 by 600 becomes 1200 by 900.
  const int dpi = static_cast<int>(calls::dpiForWindow(window_));
  return {MulDiv(size.cx, dpi, USER_DEFAULT_SCREEN_DPI),
          MulDiv(size.cy, dpi, USER_DEFAULT_SCREEN_DPI)};
}

// On the monitor the system chose, within its work area where the window fits.
void Win32View::placeCentred(SIZE size) {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const RECT& work = monitor.rcWork;
  // In a work area 1920 wide, a window of 1200 starts 360 from the left; one of 2000 would start
  // at -40 and is held at the edge instead.
  const LONG x = work.left + std::max<LONG>(0, (work.right - work.left - size.cx) / 2);
  const LONG y = work.top + std::max<LONG>(0, (work.bottom - work.top - size.cy) / 2);
  SetWindowPos(window_, nullptr, x, y, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CALLBACK Win32View::message(HWND window, UINT msg, WPARAM wparam, LPARAM lparam) {
  auto* view = reinterpret_cast<Win32View*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  return view ? view->handle(msg, wparam, lparam) : DefWindowProcW(window, msg, wparam, lparam);
}

LRESULT Win32View::handle(UINT msg, WPARAM wparam, LPARAM lparam) {
  // Copied because WM_NCDESTROY clears window_ before the default handling below needs the handle.
  const HWND window = window_;
  switch (msg) {
    case kRunQueued:
      runQueued();
      return 0;
    case WM_GETMINMAXINFO:
      if (min_.cx > 0 || min_.cy > 0) {
        // Scaled at each request, so the minimum follows the window to a monitor with another
        // density.
        const SIZE min = scaled(min_);
        reinterpret_cast<MINMAXINFO*>(lparam)->ptMinTrackSize = {min.cx, min.cy};
      }
      return 0;
    case WM_DPICHANGED: {
      // The system suggests this rectangle for the new density; the resize brings a WM_SIZE, which
      // refits the browser.
      const RECT& r = *reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE:
      if (browser_) browser_->fit(window);
      break;
    case WM_MOVE:
      if (browser_) browser_->moved();
      break;
    case WM_SETFOCUS:
      // The page takes the keyboard whenever the window has it.
      if (browser_ && keepFocus_) browser_->focus();
      break;
    case WM_DESTROY:
      browser_.reset();
      // Ends run() without a quit message in the thread's queue.
      ended_ = true;
      break;
    case WM_NCDESTROY:
      window_ = nullptr;
      // Later messages for this handle no longer reach the object.
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      break;
  }
  return DefWindowProcW(window, msg, wparam, lparam);
}

}  // namespace zarnik::app::win32
