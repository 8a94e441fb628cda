#include "app/headless.hpp"

#include <cstdio>
#include <memory>
#include <mutex>

#include "base/error_text.hpp"
#include "control/start.hpp"

namespace zarnik::app {

namespace {

// The page's address, known once the core serves, and a show may come before that. The
// control API keeps its callbacks to the end, so they share it.
struct Page {
  std::mutex mu;
  std::string url;
};

// Called on the network thread: starting the opener takes only as long as the child's start.
std::function<void()> showPage(const std::shared_ptr<Page>& page, OpenURL openURL) {
  if (!openURL) return [] {};
  return [page, openURL = std::move(openURL)] {
    std::string url;
    {
      const std::lock_guard lock(page->mu);
      url = page->url;
    }
    if (!url.empty()) openURL(url);
  };
}

}  // namespace

int serveHeadless(boost::asio::io_context& io, std::function<void()> quit,
                  const std::function<void()>& waitForQuit, OpenURL openURL) {
  const auto page = std::make_shared<Page>();
  control::System sys;
  sys.show = showPage(page, std::move(openURL));
  sys.quit = std::move(quit);

  const auto started = control::serveApp(io, sys);
  if (!started && base::is(started.error(), control::errAlreadyRunning)) return 0;
  if (!started) {
    std::fprintf(stderr, "zarnik: %s\n", base::message(started.error()).c_str());
    return 1;
  }
  {
    const std::lock_guard lock(page->mu);
    page->url = started->url;
  }
  std::printf("Zarnik: %s\n", started->url.c_str());
  std::fflush(stdout);

  waitForQuit();
  started->agent->close();
  return 0;
}

}  // namespace zarnik::app
