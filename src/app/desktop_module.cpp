// The desktop comes from a module, loaded only when there is a display, so that a program
// without one never maps GTK and WebKit.
#include "app/desktop_module.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "control/start.hpp"
#include "app/desktop.hpp"

namespace zarnik::app {

namespace {

bool hasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

// Beside the program in the build tree; in the package's own library folder once installed.
// The module stays loaded to the end: the control API keeps callbacks that live in it.
DesktopEntry* loadDesktop() {
  const std::string folder = programFolder();
  for (const char* place : {"/zarnik-gtk.so", "/../lib/zarnik/zarnik-gtk.so"}) {
    const std::string path = folder + place;
    if (folder.empty() || ::access(path.c_str(), F_OK) != 0) continue;
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    void* entry = module ? ::dlsym(module, kDesktopEntry) : nullptr;
    if (!entry) std::fprintf(stderr, "zarnik: %s\n", ::dlerror());
    return reinterpret_cast<DesktopEntry*>(entry);
  }
  std::fprintf(stderr, "zarnik: the desktop module zarnik-gtk.so is missing\n");
  return nullptr;
}

}  // namespace

std::string programFolder() {
  std::array<char, 4096> exe{};
  const ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size() - 1);
  if (n <= 0) return {};
  std::string path(exe.data(), static_cast<std::size_t>(n));
  return path.substr(0, path.rfind('/'));
}

std::optional<int> runDesktop(boost::asio::io_context& io, const sigset_t& signals) {
  if (!hasDisplay()) return std::nullopt;
  DesktopEntry* const run = loadDesktop();
  if (!run) return std::nullopt;
  std::shared_ptr<agent::Agent> agent;
  const Core core{.serve = [&](control::System sys) -> base::Result<Core::Serving> {
                    auto started = control::serveApp(io, std::move(sys));
                    if (!started && base::is(started.error(), control::errAlreadyRunning)) {
                      return Core::Serving{.elsewhere = true};
                    }
                    if (!started) return started.error();
                    agent = started->agent;
                    return Core::Serving{.url = std::move(started->url), .lang = agent->lang()};
                  },
                  .close =
                      [&] {
                        if (agent) agent->close();
                      }};
  const int code = run(core, signals);
  if (code < 0) return std::nullopt;
  return code;
}

}  // namespace zarnik::app
