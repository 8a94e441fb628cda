// The Windows tray inside the process: the tray's side of the program on the Win32 host, with
// the shell's notification calls and the menu recorded instead of shown.
#include <gtest/gtest.h>
#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/tray.hpp"
#include "app/shell/window.hpp"
#include "app/win32/hosts.hpp"

namespace zarnik::app::win32 {
namespace {

using Labels = std::vector<std::wstring>;

// The taskbar as the tray sees it: every notification call, and every menu with the choice the
// test makes in it.
class Taskbar {
 public:
  struct Call {
    DWORD message;
    HWND window;
    UINT id;
    UINT flags;
    UINT callback;
    std::wstring tip;
  };

  TraySystem system() {
    return {.notify =
                [this](DWORD message, const NOTIFYICONDATAW& data) {
                  record({message, data.hWnd, data.uID, data.uFlags, data.uCallbackMessage,
                          data.szTip});
                  return true;
                },
            .showMenu = [this](HMENU menu, HWND) { return shown(menu); }};
  }

  // The call at `index`, once it was made.
  Call call(std::size_t index) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return calls_.size() > index; });
    return calls_[index];
  }
  std::size_t calls() {
    const std::lock_guard lock(mu_);
    return calls_.size();
  }

  void click(const Call& icon, UINT button) {
    PostMessageW(icon.window, icon.callback, icon.id, button);
  }

  // Right-clicks until the menu shows `labels`, choosing the item at `choose` in that menu (none
  // when negative). Labels change on the tray's thread some time after they are sent.
  void menuUntil(const Call& icon, const Labels& labels, int choose = -1) {
    for (;;) {
      std::unique_lock lock(mu_);
      want_ = labels;
      choose_ = choose;
      const std::size_t seen = menus_;
      lock.unlock();
      click(icon, WM_RBUTTONUP);
      lock.lock();
      cv_.wait(lock, [&] { return menus_ > seen; });
      if (last_ == labels) return;
    }
  }

 private:
  void record(Call call) {
    {
      const std::lock_guard lock(mu_);
      calls_.push_back(std::move(call));
    }
    cv_.notify_all();
  }

  UINT shown(HMENU menu) {
    Labels labels;
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
      wchar_t text[128]{};
      GetMenuStringW(menu, i, text, 128, MF_BYPOSITION);
      labels.emplace_back(text);
    }
    const std::lock_guard lock(mu_);
    last_ = labels;
    ++menus_;
    cv_.notify_all();
    if (labels != want_ || choose_ < 0) return 0;
    return GetMenuItemID(menu, choose_);
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Call> calls_;
  std::size_t menus_ = 0;
  Labels last_;
  Labels want_;
  int choose_ = -1;
};

class NoWindows final : public WindowHost {
 public:
  std::unique_ptr<View> create(const WindowOptions&) override { return nullptr; }
  void showError(std::string_view, const std::string&) override {}
};

const Labels kRussian{L"Открыть", L"Выйти (туннели закроются)"};
const Labels kEnglish{L"Open", L"Quit (closes the tunnels)"};

TEST(Win32Tray, ShowsTheIconAndMenuOpensAndQuitsAndTakesTheIconAway) {
  Taskbar taskbar;
  NoWindows windows;
  Window window(windows, nullptr);
  Win32TrayHost host(taskbar.system());
  window.setLang("ru");
  Tray tray(window, host);
  std::thread thread([&] { host.run([&] { tray.ready(); }); });

  const Taskbar::Call icon = taskbar.call(0);
  EXPECT_EQ(icon.message, static_cast<DWORD>(NIM_ADD));
  EXPECT_NE(icon.window, nullptr);
  EXPECT_EQ(icon.flags & (NIF_MESSAGE | NIF_ICON), static_cast<UINT>(NIF_MESSAGE | NIF_ICON));
  const Taskbar::Call tip = taskbar.call(1);
  EXPECT_EQ(tip.message, static_cast<DWORD>(NIM_MODIFY));
  EXPECT_EQ(tip.tip, L"Zarnik");

  SCOPED_TRACE("the saved language at start");
  taskbar.menuUntil(icon, kRussian);

  SCOPED_TRACE("a left click opens");
  taskbar.click(icon, WM_LBUTTONUP);
  EXPECT_TRUE(window.waitShow());

  SCOPED_TRACE("a language change relabels, and the tooltip stays");
  const std::size_t before = taskbar.calls();
  window.setLang("en");
  taskbar.menuUntil(icon, kEnglish);
  EXPECT_EQ(taskbar.calls(), before);

  SCOPED_TRACE("the taskbar restarted");
  SendMessageW(icon.window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  const Taskbar::Call again = taskbar.call(before);
  EXPECT_EQ(again.message, static_cast<DWORD>(NIM_ADD));
  EXPECT_EQ(again.tip, L"Zarnik");

  SCOPED_TRACE("the quit item ends the program");
  taskbar.menuUntil(icon, kEnglish, 1);
  EXPECT_FALSE(window.waitShow());

  host.quit();
  thread.join();
  const Taskbar::Call removed = taskbar.call(before + 1);
  EXPECT_EQ(removed.message, static_cast<DWORD>(NIM_DELETE));
  EXPECT_EQ(removed.window, icon.window);
  EXPECT_EQ(removed.id, icon.id);
  EXPECT_FALSE(IsWindow(icon.window));
}

TEST(Win32Tray, AQuitBeforeTheLoopEndsItAtOnce) {
  Taskbar taskbar;
  Win32TrayHost host(taskbar.system());
  host.quit();
  bool ready = false;
  host.run([&] { ready = true; });
  EXPECT_FALSE(ready);
  EXPECT_EQ(taskbar.calls(), 0u);
  host.setTitle(0, "Open");  // changes nothing once quit
}

}  // namespace
}  // namespace zarnik::app::win32
