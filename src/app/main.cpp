// The program: starts the application core and shows its page in a window with a tray icon, or,
// with no display, prints the page's address and runs until it is asked to quit, from the page
// or by SIGINT/SIGTERM.
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "agent/app.hpp"
#include "app/desktop.hpp"
#include "base/heap.hpp"
#include "base/io_thread.hpp"

using namespace zarnik;

namespace {

int serveHeadless(boost::asio::io_context& io, const sigset_t& signals) {
  agent::System sys;
  sys.Show = [] {};
  // Quitting from the page takes the signals' way: one wait below, nothing to outlive.
  sys.Quit = [] { ::kill(::getpid(), SIGTERM); };

  auto started = agent::ServeApp(io, sys);
  if (base::is(started.err, agent::ErrAlreadyRunning)) return 0;
  if (started.err) {
    std::fprintf(stderr, "zarnik: %s\n", started.err.text().c_str());
    if (started.agent) started.agent->Close();
    return 1;
  }
  std::printf("Zarnik: %s\n", started.url.c_str());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&signals, &sig);
  started.agent->Close();
  return 0;
}

}  // namespace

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
  return serveHeadless(net.context(), signals);
}
