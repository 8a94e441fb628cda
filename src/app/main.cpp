// The program: starts the application core, prints the interface address and runs until it is
// asked to quit, from the page or by SIGINT/SIGTERM.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>

#include "agent/app.hpp"
#include "base/io_thread.hpp"

namespace {

using namespace zarnik;

class QuitSignal {
 public:
  void fire() {
    std::call_once(once_, [this] { done_.set_value(); });
  }
  // Waits for fire() or one of the blocked signals in `set`.
  void wait(const sigset_t& set) {
    auto done = done_.get_future();
    const timespec tick{0, 100'000'000};
    while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      if (sigtimedwait(&set, nullptr, &tick) > 0) return;
    }
  }

 private:
  std::once_flag once_;
  std::promise<void> done_;
};

}  // namespace

int main() {
  // Blocked before any thread starts, so that only the wait below receives them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  base::IoThread net;
  QuitSignal quit;
  agent::System sys;
  sys.Show = [] {};
  sys.Quit = [&quit] { quit.fire(); };

  auto started = agent::ServeApp(net.context(), sys);
  if (base::is(started.err, agent::ErrAlreadyRunning)) return 0;
  if (started.err) {
    std::fprintf(stderr, "zarnik: %s\n", started.err.text().c_str());
    if (started.agent) started.agent->Close();
    return 1;
  }
  std::printf("Zarnik: %s\n", started.url.c_str());
  std::fflush(stdout);

  quit.wait(signals);
  started.agent->Close();
  return 0;
}
