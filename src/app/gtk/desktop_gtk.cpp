#include <pthread.h>

#include <memory>
#include <thread>

#include "app/desktop_module.hpp"
#include "app/gtk/hosts.hpp"
#include "app/shell/desktop_system.hpp"
#include "app/shell/main_loop.hpp"
#include "desktop/gtk_thread.hpp"
#include "desktop/open_url.hpp"

namespace zarnik::app {

namespace {

// The window state and its hosts. The control API keeps its callbacks after the program's
// main loop ends, so they hold this alive for as long as they may be called.
struct Desktop {
  gtk::GtkWindowHost windows;
  gtk::GtkTrayHost tray;
  Window window{windows, desktop::openUrl};
};

int serve(const Core& core, const sigset_t& signals) {
  const auto d = std::make_shared<Desktop>();
  const auto started = core.serve(desktopSystem(d));
  if (!started) return fail(d->windows, started.error());
  if (started->elsewhere) return 0;
  // A signal ends the program as the tray's quit does; the end of the loop wakes the waiter.
  std::thread waiter([&signals, d] {
    int sig = 0;
    sigwait(&signals, &sig);
    d->window.end();
  });
  d->window.setLang(started->lang);
  mainLoop(d->window, d->tray, started->url);
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  core.close();
  return 0;
}

}  // namespace

}  // namespace zarnik::app

// The module's entry point. What it uses of the program's own code comes from the program.
extern "C" __attribute__((visibility("default"))) int zarnik_run_desktop(
    const zarnik::app::Core& core, const sigset_t& signals) {
  using namespace zarnik;
  static_assert(std::is_same_v<decltype(zarnik_run_desktop), app::DesktopEntry>);
  if (!desktop::startGtk()) return -1;
  desktop::onGtk(app::gtk::addIconFolder);
  const int code = app::serve(core, signals);
  desktop::stopGtk();
  return code;
}
