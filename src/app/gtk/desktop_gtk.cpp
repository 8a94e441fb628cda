#include <pthread.h>

#include <memory>
#include <thread>

#include "agent/app.hpp"
#include "app/desktop.hpp"
#include "app/gtk/hosts.hpp"
#include "app/shell/main_loop.hpp"
#include "desktop/gtk_thread.hpp"
#include "desktop/open_url.hpp"
#include "desktop/pick_folder.hpp"

namespace zarnik::app {

namespace {

// The window state and its hosts. The control API keeps its callbacks after the program's
// main loop ends, so they hold this alive for as long as they may be called.
struct Desktop {
  gtk::GtkWindowHost windows;
  gtk::GtkTrayHost tray;
  Window window{windows, desktop::OpenURL};
};

agent::System callbacks(const std::shared_ptr<Desktop>& d) {
  agent::System sys;
  sys.OpenURL = desktop::OpenURL;
  sys.PickFolder = desktop::PickFolder;
  sys.Show = [d] { d->window.open(); };
  sys.Quit = [d] { d->window.end(); };
  sys.SetLang = [d](const std::string& lang) { d->window.setLang(lang); };
  sys.SetDark = [d](bool dark) { d->window.setDark(dark); };
  return sys;
}

int serve(boost::asio::io_context& io, const sigset_t& signals) {
  const auto d = std::make_shared<Desktop>();
  auto started = agent::ServeApp(io, callbacks(d));
  if (base::is(started.err, agent::ErrAlreadyRunning)) return 0;
  if (started.err) {
    if (started.agent) started.agent->Close();
    return fail(d->windows, started.err);
  }
  // A signal ends the program as the tray's quit does; the end of the loop wakes the waiter.
  std::thread waiter([&signals, d] {
    int sig = 0;
    sigwait(&signals, &sig);
    d->window.end();
  });
  d->window.setLang(started.agent->Lang());
  mainLoop(d->window, d->tray, started.url);
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  started.agent->Close();
  return 0;
}

}  // namespace

std::optional<int> runDesktop(boost::asio::io_context& io, const sigset_t& signals) {
  if (!desktop::startGtk()) return std::nullopt;
  desktop::onGtk(gtk::addIconFolder);
  const int code = serve(io, signals);
  desktop::stopGtk();
  return code;
}

}  // namespace zarnik::app
