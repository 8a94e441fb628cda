// The program: starts the application core and shows its page in a window with a tray icon, or,
// with no display, prints the page's address (a show opens it in the browser) and runs until it
// is asked to quit, from the page or by SIGINT/SIGTERM.
#include <signal.h>
#include <unistd.h>

#include "app/desktop.hpp"
#include "app/headless.hpp"
#include "base/heap.hpp"
#include "base/io_thread.hpp"
#include "desktop/open_url.hpp"

using namespace zarnik;

int main() {
  // Blocked before any thread starts, so that only the program's own wait receives them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  base::IoThread net;
  base::keepHeapTrimmed(net.context());
  if (const auto code = app::runDesktop(net.context(), signals)) return *code;
  // Quitting from the page takes the signals' way: one wait, nothing to outlive.
  return app::serveHeadless(
      net.context(), [] { ::kill(::getpid(), SIGTERM); },
      [&signals] {
        int sig = 0;
        sigwait(&signals, &sig);
      },
      desktop::openUrl);
}
