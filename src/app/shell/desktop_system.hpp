#pragma once

#include <memory>
#include <string>

#include "control/system.hpp"
#include "desktop/open_url.hpp"
#include "desktop/pick_folder.hpp"

namespace zarnik::app {

// The control API's calls into a desktop: `Desktop` has a `window` (a `Window`). The API keeps
// its callbacks after the program's main loop ends, so they hold the desktop alive for as long
// as they may be called.
template <class Desktop>
control::System desktopSystem(const std::shared_ptr<Desktop>& d) {
  control::System sys;
  sys.openUrl = desktop::openUrl;
  sys.pickFolder = desktop::pickFolder;
  sys.show = [d] { d->window.open(); };
  sys.quit = [d] { d->window.end(); };
  sys.setLang = [d](const std::string& lang) { d->window.setLang(lang); };
  sys.setDark = [d](bool dark) { d->window.setDark(dark); };
  return sys;
}

}  // namespace zarnik::app
