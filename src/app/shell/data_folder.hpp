#pragma once

#include <string>

namespace zarnik::app {

// The embedded browser's own folder (the page's local storage lives there), or empty when the
// user's folders are unknown and the host's default is to be used.
std::string userDataFolder();
// The embedded browser's cache folder, or empty likewise.
std::string userCacheFolder();

}  // namespace zarnik::app
