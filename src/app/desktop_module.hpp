#pragma once

#include <signal.h>

#include <functional>
#include <string>

#include "base/result.hpp"
#include "control/system.hpp"

namespace zarnik::app {

// The application core as the desktop module sees it: the program starts and closes it, so
// that the module holds no network code of its own.
struct Core {
  struct Serving {
    std::string url;         // the page's address with its access key
    std::string lang;        // the saved language
    bool elsewhere = false;  // another instance runs and shows its window: end quietly
  };
  // Starts the core with the desktop's callbacks; on an error nothing is left to close.
  std::function<base::Result<Serving>(control::System)> serve;
  // Stops the tunnels and removes the running-instance marker; nothing when none started.
  std::function<void()> close;
};

// The desktop module's one entry point, found by this name: runDesktop's work, with -1 for no
// display.
inline constexpr const char* kDesktopEntry = "zarnik_run_desktop";
using DesktopEntry = int(const Core& core, const sigset_t& signals);

// The folder of the program's file, or empty: the build tree keeps the desktop module and the
// icons there.
std::string programFolder();

}  // namespace zarnik::app
