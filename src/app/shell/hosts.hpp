#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/shell/frame.hpp"

namespace zarnik::app {

// The program's name as people see it: the window's title, the tray's tooltip, the caption of
// the error message.
inline constexpr std::string_view kName = "Zarnik";

// What a new window is created with.
struct WindowOptions {
  void* parent = nullptr;  // none for a top-level window
  bool devtools = false;
  std::string dataFolder;  // the browser's user-data folder; empty for the host's default
  bool keepFocus = false;  // focus stays in the page while the window has it
  std::string title;
  int width = 0;
  int height = 0;
  int icon = 0;  // the program's icon resource
  bool centre = false;
};

// One embedded-browser window. It is driven from the thread that created it: every call but
// `dispatch` is made there. Hosts do not throw.
class View {
 public:
  View() = default;
  View(const View&) = delete;
  View& operator=(const View&) = delete;
  // Releases the window, after its loop has ended.
  virtual ~View() = default;

  // The system's window, for the host's own calls.
  virtual void* handle() = 0;
  // The size below which the user cannot shrink the window.
  virtual void setMinSize(int width, int height) = 0;
  virtual void navigate(const std::string& url) = 0;
  // The window's loop: returns when the window has closed or was terminated.
  virtual void run() = 0;
  // From any thread: queues `fn` for the window's thread and returns at once. Work queued
  // before `run` runs once the loop starts; work left when the window is released is dropped.
  virtual void dispatch(std::function<void(View&)> fn) = 0;
  // Ends the loop, so that `run` returns.
  virtual void terminate() = 0;
  // Restores the window when it is minimised and brings it to the front.
  virtual void raise() = 0;
  virtual void colourFrame(const Frame& frame) = 0;
};

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // A new window, or none when the embedded browser cannot be used.
  virtual std::unique_ptr<View> create(const WindowOptions& options) = 0;
  // Shows a fatal error, with no owner window, and returns once the user has seen it.
  virtual void showError(std::string_view caption, const std::string& text) = 0;
};

// The tray icon and its menu. Every operation but `run` may be called from any thread; once
// `quit` was called they change nothing. Hosts do not throw.
class TrayHost {
 public:
  using Item = int;

  virtual ~TrayHost() = default;
  // The tray's loop on the calling thread. Calls `ready` once the tray can be used, and returns
  // after `quit`, also when `quit` came first.
  virtual void run(std::function<void()> ready) = 0;
  // The program's icon, in the form this system's tray takes.
  virtual void setIcon() = 0;
  virtual void setTooltip(std::string_view text) = 0;
  // A click on the icon itself.
  virtual void onClick(std::function<void()> fn) = 0;
  // A menu item below the others, with no tooltip; `clicked` runs at each of its clicks.
  virtual Item addItem(std::string_view title, std::function<void()> clicked) = 0;
  virtual void setTitle(Item item, std::string_view title) = 0;
  // Removes the icon and ends the loop.
  virtual void quit() = 0;
};

}  // namespace zarnik::app
