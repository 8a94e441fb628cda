#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "app/shell/hosts.hpp"
#include "app/shell/signals.hpp"
#include "base/error.hpp"

namespace zarnik::app {

// The options of every window of the program.
WindowOptions windowOptions();

// The desktop's window state, one for the whole run. `open`, `end`, `setDark` and `setLang` may
// be called from any thread and never wait for a window; `run` and `waitShow` belong to the
// thread that drives the windows.
class Window {
 public:
  using OpenURL = std::function<base::Error(const std::string& url)>;

  // `openURL` shows the page in the user's browser when no window can be created.
  Window(WindowHost& host, OpenURL openURL);
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Raises the open window, or has one opened.
  void open();
  // Ends the program: the first call closes `quit` and terminates the open window.
  void end();
  // The page's theme, for the title bar of this and every later window.
  void setDark(bool dark);
  // The language for the tray; only the latest code waits.
  void setLang(std::string code);

  // One window on `url`, until it closes; the browser instead when none can be created; nothing
  // once the program is ending.
  void run(const std::string& url);
  // Waits until a window is wanted (true) or, with none wanted, the program is to end (false).
  bool waitShow();

  // The tray waits on the same hub for its clicks, `quit` and `lang`.
  Hub& hub() { return hub_; }
  bool quitting(const Hub::Held& held) const { return quit_.closed(held); }
  std::optional<std::string> takeLang(const Hub::Held& held) { return lang_.take(held); }

 private:
  bool ending();
  bool keep(View& view);
  void forget();

  WindowHost& host_;
  const OpenURL openURL_;

  std::mutex mu_;
  View* view_ = nullptr;  // owned by `run`
  bool dark_ = false;
  bool ended_ = false;  // a window made after `end` is not run

  Hub hub_;
  Signal show_{hub_};
  Latch quit_{hub_};
  Mailbox lang_{hub_};
  std::once_flag once_;
};

}  // namespace zarnik::app
