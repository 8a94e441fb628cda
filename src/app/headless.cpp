#include "app/headless.hpp"

#include <cstdio>

#include "agent/app.hpp"

namespace zarnik::app {

int serveHeadless(boost::asio::io_context& io, std::function<void()> quit,
                  const std::function<void()>& waitForQuit) {
  agent::System sys;
  sys.Show = [] {};
  sys.Quit = std::move(quit);

  auto started = agent::ServeApp(io, sys);
  if (base::is(started.err, agent::ErrAlreadyRunning)) return 0;
  if (started.err) {
    std::fprintf(stderr, "zarnik: %s\n", started.err.text().c_str());
    if (started.agent) started.agent->Close();
    return 1;
  }
  std::printf("Zarnik: %s\n", started.url.c_str());
  std::fflush(stdout);

  waitForQuit();
  started.agent->Close();
  return 0;
}

}  // namespace zarnik::app
