#include <cstdlib>

#include "app/shell/data_folder.hpp"
#include "base/files.hpp"

namespace zarnik::app {

namespace {
constexpr const char* kFolder = "tunnel-app";

// A folder of the XDG base directories: a relative setting is ignored, as those rules say.
std::string xdgFolder(const char* setting, std::string_view fallback) {
  const char* set = std::getenv(setting);
  if (set && base::isAbsolutePath(set)) return base::joinPath(set, kFolder);
  const auto home = base::homeDir();
  if (!home || home->empty()) return {};
  return base::joinPath(base::joinPath(*home, fallback), kFolder);
}

}  // namespace

std::string userDataFolder() {
  return xdgFolder("XDG_DATA_HOME", ".local/share");
}

std::string userCacheFolder() {
  return xdgFolder("XDG_CACHE_HOME", ".cache");
}

}  // namespace zarnik::app
