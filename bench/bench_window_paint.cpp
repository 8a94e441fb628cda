// How long the desktop window takes from the program's start until it shows, and until its page
// has painted, on the X display of $DISPLAY (run it under xvfb-run, without a GPU as a fresh
// desktop has none): a first start with a fresh browser profile, then later starts on the same
// one. The page is found painted when the sidebar of the signed-in page has its colour. The
// windows are found through the window manager (run-all.sh starts openbox).

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/error_text.hpp"
#include "base/io_thread.hpp"
#include "desktop_app.hpp"
#include "devserver/devserver.hpp"
#include "x_screen.hpp"

namespace {

using namespace zarnik;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kSidebar = 0xf6f7f8;  // the light page's sidebar
constexpr int kSidebarX = 40;
constexpr int kSidebarY = 560;
constexpr int kLaterStarts = 3;

double msSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Signed in to `server` from the start, so that the page opens on its main screen.
void signIn(const testing::TempDir& home, const std::string& server) {
  const std::string folder = home.file(".tunnel");
  std::filesystem::create_directories(folder);
  ::chmod(folder.c_str(), 0700);
  home.write(".tunnel/config.json", R"({"server":")" + server + R"(","token":"tok"})");
  ::chmod(home.file(".tunnel/config.json").c_str(), 0600);
}

struct Start {
  double shown = -1;
  double painted = -1;
};

Start measureStart(const testing::TempDir& home, testing::XScreen& x) {
  Start out;
  const auto began = Clock::now();
  testing::DesktopApp app(home);
  testing::XScreen::Win w = 0;
  testing::eventually(
      [&] {
        const auto all = x.windows("Zarnik");
        if (all.empty() || x.frame(all[0]).width == 0) return false;
        w = all[0];
        return true;
      },
      60);
  if (w != 0) {
    out.shown = msSince(began);
    testing::eventually(
        [&] {
          const auto r = x.frame(w);
          return x.pixel(r.x + kSidebarX, r.y + kSidebarY) == kSidebar;
        },
        60);
    out.painted = msSince(began);
  }
  if (app.serving()) app.call("POST", "/api/quit");
  app.program().wait(20);
  return out;
}

}  // namespace

int main() {
  if (std::getenv("DISPLAY") == nullptr) {
    std::printf("bench_window_paint: no display; run it under xvfb-run -a\n");
    return 0;
  }
  base::IoThread io;
  devserver::Options options;
  options.tokens.push_back({"tok", {}, {}});
  auto started = devserver::Server::start(io.context().get_executor(), options);
  if (!started) {
    std::fprintf(stderr, "devserver: %s\n", base::message(started.error()).c_str());
    return 1;
  }
  const auto server = *started;
  testing::TempDir home;
  signIn(home, server->serverURL());
  testing::XScreen x;
  std::printf("bench_window_paint: the program's start until its window shows and its page paints\n");
  for (int i = 0; i <= kLaterStarts; ++i) {
    const Start s = measureStart(home, x);
    std::printf("%s start: window shown after %.0f ms, page painted after %.0f ms\n",
                i == 0 ? "first (fresh profile)" : "later", s.shown, s.painted);
  }
  return 0;
}
