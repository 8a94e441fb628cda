/*
 * Keeps an icon with a menu in the taskbar's notification area, served by the thread that calls
 * run(). That thread makes a hidden window, publishes it in window_ under mu_, calls ready and
 * then pumps messages until quit() posts one that ends the loop. Setters go through act(), which
 * runs them at once on that thread and otherwise queues them and posts a wake-up message; before
 * the window is published and after quit() they are dropped. Clicks come back from the shell as
 * window messages, and close() finally takes icon and window away.
 */
#include <iterator>
#include <string>
#include <utility>

#include "app/win32/hosts.hpp"
#include "app/win32/window_host_calls.hpp"
#include "app/win32/window_host_class.hpp"
#include "base/win32.hpp"

namespace zarnik::app::win32 {

namespace {

constexpr UINT kIconMessage = WM_APP + 1;
constexpr UINT kRunQueued = WM_APP + 2;
constexpr UINT kQuit = WM_APP + 3;
constexpr UINT kIconId = 1;
constexpr int kIconResource = 1;
// Item i has command i + 1: a menu closed without a choice gives 0.
constexpr UINT kFirstCommand = 1;

}  // namespace

// The icon as last set, kept here so that it can be added again in full after the taskbar has
// restarted.
struct Win32TrayHost::Icon {
  struct Item {
    std::wstring title;
    std::function<void()> clicked;
  };

  HWND window = nullptr;
  UINT taskbarCreated = 0;
  HICON image = nullptr;  // owned
  std::wstring tip;
  bool wanted = false;  // the icon was set
  bool shown = false;   // the shell has it
  std::function<void()> click;
  std::vector<Item> items;
};

TraySystem shellTray() {
  return {
      .notify =
          [](DWORD message, const NOTIFYICONDATAW& data) {
            // Shell_NotifyIconW takes a pointer to non-const data, hence the cast.
            return Shell_NotifyIconW(message, const_cast<NOTIFYICONDATAW*>(&data)) != FALSE;
          },
      // The owner must be in front for the menu to close when the user clicks elsewhere, and
      // must see one more message for a second menu to work.
      .showMenu =
          [](HMENU menu, HWND owner) {
            POINT at{};
            GetCursorPos(&at);
            calls::setForegroundWindow(owner);
            // TPM_RETURNCMD makes the call give the chosen command instead of a success flag.
            const auto chosen = static_cast<UINT>(
                TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x, at.y, 0,
                               owner, nullptr));
            PostMessageW(owner, WM_NULL, 0, 0);
            return chosen;
          },
  };
}

Win32TrayHost::Win32TrayHost(TraySystem system)
    : system_(std::move(system)), icon_(std::make_unique<Icon>()) {}

Win32TrayHost::~Win32TrayHost() = default;

void Win32TrayHost::run(std::function<void()> ready) {
  {
    const std::lock_guard lock(mu_);
    // After an early quit() nothing is opened and ready is not called.
    if (quitting_) return;
    thread_ = GetCurrentThreadId();
  }
  HWND window = open();
  std::unique_lock lock(mu_);
  if (!window) {
    // No tray on this system: the program runs on without it until it ends.
    cv_.wait(lock, [this] { return quitting_; });
    return;
  }
  // A quit() during open() found no window to post to; this test catches it, and the new window is
  // closed without a loop.
  if (!quitting_) {
    window_ = window;
    lock.unlock();
    loop(std::move(ready));
    lock.lock();
    // Cleared under the lock before close(), so that act() and quit() stop posting to a window
    // about to be destroyed.
    window_ = nullptr;
  }
  lock.unlock();
  close();
}

// A hidden top-level window: one for messages only would miss the taskbar's restart.
HWND Win32TrayHost::open() {
  const wchar_t* const cls = windowClass();
  if (!cls) return nullptr;
  HWND window = CreateWindowExW(0, cls, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  if (!window) return nullptr;
  icon_->window = window;
  icon_->taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
  // Messages sent during CreateWindowExW come before this and get the default handling in
  // message().
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  return window;
}

void Win32TrayHost::loop(std::function<void()> ready) {
  // The window is already published, so setters called from ready take effect at once.
  ready();
  MSG msg;
  // GetMessageW gives 0 for the quit message and -1 for an error; both end the loop.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void Win32TrayHost::close() {
  Icon& in = *icon_;
  if (in.shown) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = in.window;
    data.uID = kIconId;
    system_.notify(NIM_DELETE, data);
  }
  // DestroyWindow still sends messages to handle(), which reads the icon's state, so that state is
  // emptied last.
  if (in.window) DestroyWindow(in.window);
  if (in.image) DestroyIcon(in.image);
  in = Icon{};
}

// The icon from the program's images, in the size the shell shows.
void Win32TrayHost::setIcon() {
  act([this] {
    Icon& in = *icon_;
    if (in.image) DestroyIcon(in.image);
    // Set even if adding fails below, so that a restarted taskbar gets another try.
    in.wanted = true;
    in.image = static_cast<HICON>(
        LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                   GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    show();
  });
}

void Win32TrayHost::setTooltip(std::string_view text) {
  // Widened before queueing: the caller's text need not outlive the call.
  act([this, tip = base::win::widen(text)] {
    icon_->tip = tip;
    // Before the icon is shown the text is just stored, and the first show() takes it along.
    if (icon_->shown) show();
  });
}

void Win32TrayHost::onClick(std::function<void()> fn) {
  act([this, fn = std::move(fn)] { icon_->click = fn; });
}

TrayHost::Item Win32TrayHost::addItem(std::string_view title, std::function<void()> clicked) {
  icon_->items.push_back({base::win::widen(title), std::move(clicked)});
  // The index serves as the handle: the first item is 0, and its menu command is 1.
  return static_cast<Item>(icon_->items.size() - 1);
}

void Win32TrayHost::setTitle(Item item, std::string_view title) {
  act([this, item, text = base::win::widen(title)] {
    const auto at = static_cast<std::size_t>(item);
    if (at < icon_->items.size()) icon_->items[at].title = text;
  });
}

void Win32TrayHost::quit() {
  const std::lock_guard lock(mu_);
  // Just the first call has an effect.
  if (std::exchange(quitting_, true)) return;
  if (window_) PostMessageW(window_, kQuit, 0, 0);
  // Wakes a run() that got no window and waits for the end.
  cv_.notify_all();
}

// Queued under the lock, so that nothing is queued after the quit was posted.
void Win32TrayHost::act(std::function<void()> fn) {
  std::unique_lock lock(mu_);
  if (quitting_ || !window_) return;
  if (GetCurrentThreadId() == thread_) {
    // Released first, because fn may call act() or quit(), which take the same lock.
    lock.unlock();
    fn();
    return;
  }
  queue_.push_back(std::move(fn));
  PostMessageW(window_, kRunQueued, 0, 0);
}

void Win32TrayHost::runQueued() {
  std::deque<std::function<void()>> work;
  {
    const std::lock_guard lock(mu_);
    if (quitting_) return;
    // Takes the whole queue, so that the functions run without the lock. If three were queued
    // before the first message arrived, that message runs all three and the other two find
    // nothing.
    work.swap(queue_);
  }
  for (auto& fn : work) fn();
}

// Added once, changed afterwards; added again when the shell has forgotten it.
void Win32TrayHost::show() {
  Icon& in = *icon_;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = in.window;
  data.uID = kIconId;
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = kIconMessage;
  data.hIcon = in.image;
  // Cut to leave room for the final zero: of 200 characters, the first 127 are kept.
  in.tip.copy(data.szTip, std::size(data.szTip) - 1);  // the rest stays zero
  // A failed add leaves shown false, so the next show() adds again instead of changing.
  if (system_.notify(in.shown ? NIM_MODIFY : NIM_ADD, data)) in.shown = true;
}

void Win32TrayHost::showMenu() {
  Icon& in = *icon_;
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  // Built anew for each opening, which is how changed titles get in.
  for (UINT i = 0; i < in.items.size(); ++i) {
    AppendMenuW(menu, MF_STRING, kFirstCommand + i, in.items[i].title.c_str());
  }
  const UINT chosen = system_.showMenu(menu, in.window);
  DestroyMenu(menu);
  // With three items the commands are 1 to 3: 2 calls items[1], while 0 fails the first test.
  if (chosen >= kFirstCommand && chosen - kFirstCommand < in.items.size()) {
    in.items[chosen - kFirstCommand].clicked();
  }
}

const wchar_t* Win32TrayHost::windowClass() {
  // Registered once, on the first call; a refusal is remembered too.
  static const wchar_t* const name = registerWindowClass(L"ZarnikTray", &Win32TrayHost::message);
  return name;
}

LRESULT CALLBACK Win32TrayHost::message(HWND window, UINT msg, WPARAM wparam, LPARAM lparam) {
  auto* host = reinterpret_cast<Win32TrayHost*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  return host ? host->handle(msg, wparam, lparam) : DefWindowProcW(window, msg, wparam, lparam);
}

LRESULT Win32TrayHost::handle(UINT msg, WPARAM wparam, LPARAM lparam) {
  Icon& in = *icon_;
  // The number is known only at run time, so it cannot be a case label. It is 0 if registering
  // failed, and the WM_NULL posted after a menu is also 0, hence the second test.
  if (msg == in.taskbarCreated && in.taskbarCreated != 0) {
    in.shown = false;
    if (in.wanted) show();
    return 0;
  }
  switch (msg) {
    case kRunQueued:
      runQueued();
      return 0;
    case kQuit:
      PostQuitMessage(0);
      return 0;
    case kIconMessage:
      // The low word of lparam holds the mouse message that the icon received.
      if (LOWORD(lparam) == WM_LBUTTONUP && in.click) in.click();
      if (LOWORD(lparam) == WM_RBUTTONUP) showMenu();
      return 0;
  }
  return DefWindowProcW(in.window, msg, wparam, lparam);
}

}  // namespace zarnik::app::win32
