/*
 * The calling thread runs one window after another while a second thread runs the tray.
 */
#include "app/shell/main_loop.hpp"

#include <thread>

#include "app/shell/tray.hpp"
#include "base/error_text.hpp"

namespace zarnik::app {

void mainLoop(Window& window, TrayHost& host, const std::string& url) {
  Tray tray(window, host);
  std::thread trayThread([&] { host.run([&tray] { tray.ready(); }); });
  window.open();
  while (window.waitShow()) window.run(url);
  // Comes before the join, because the tray's `run` returns only after `quit`.
  host.quit();
  trayThread.join();
}

int fail(WindowHost& host, const base::Error& err) {
  host.showError(kName, base::message(err));
  return 1;
}

}  // namespace zarnik::app
