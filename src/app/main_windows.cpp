// The Windows program: starts the application core, shows its page in a window with a tray
// icon (in the user's browser when no window can be made) and ends when the user quits.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "control/start.hpp"
#include "app/shell/desktop_system.hpp"
#include "app/shell/main_loop.hpp"
#include "app/win32/hosts.hpp"
#include "base/io_thread.hpp"
#include "desktop/open_url.hpp"

using namespace zarnik;

namespace {

// The window state and its hosts. The control API keeps its callbacks after the main loop
// ends, so they hold this alive for as long as they may be called.
struct Desktop {
  app::win32::Win32WindowHost windows;
  app::win32::Win32TrayHost tray;
  app::Window window{windows, desktop::openUrl};
};

// Ends the process once the core has closed, with the network thread still up. Destroying
// its context on Windows waits, without a bound, until every operation and task still in
// flight has come back through the completion port; a quit that arrives while tunnels and
// the folder server are still winding down can leave one that never does.
[[noreturn]] void end(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace

int main() {
  // A second start hands over to the first, which may then bring its window to the front.
  AllowSetForegroundWindow(ASFW_ANY);
  base::IoThread net;
  const auto d = std::make_shared<Desktop>();
  const auto started = control::serveApp(net.context(), app::desktopSystem(d));
  if (!started && base::is(started.error(), control::errAlreadyRunning)) end(0);
  if (!started) end(app::fail(d->windows, started.error()));
  d->window.setLang(started->agent->lang());
  app::mainLoop(d->window, d->tray, started->url);
  started->agent->close();
  end(0);
}
