#pragma once

#include <optional>
#include <string_view>
#include <thread>

#include "app/shell/hosts.hpp"
#include "app/shell/signals.hpp"
#include "app/shell/window.hpp"

namespace zarnik::app {

struct TrayLabels {
  std::string_view open;
  std::string_view quit;
};

// The menu's labels in a language, or none for a code the menu does not speak.
std::optional<TrayLabels> trayLabels(std::string_view code);

// The tray icon's side of the program: its menu, and a loop of its own that waits for the
// menu's clicks and for language codes. Outlives the host's loop, whose clicks it receives.
class Tray {
 public:
  Tray(Window& window, TrayHost& host);
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;
  // Waits for the loop, which leaves by the quit item or once the program is ending.
  ~Tray();

  // Run by the host once the tray is ready: the icon, the menu, and the loop on its own thread.
  void ready();

 private:
  enum class Kind { leave, open, relabel };
  struct Event {
    Kind kind;
    std::string code;
  };

  void loop(TrayHost::Item openItem, TrayHost::Item quitItem);
  Event next();

  Window& window_;
  TrayHost& host_;
  Signal openClicks_;
  Signal quitClicks_;
  std::thread loop_;
};

}  // namespace zarnik::app
