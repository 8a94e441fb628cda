#include <cstdlib>

#include "app/shell/data_folder.hpp"
#include "base/files.hpp"

namespace zarnik::app {

namespace {
constexpr const char* kFolder = "tunnel-app";
}

// The user's data folder of the XDG base directories: a relative XDG_DATA_HOME is ignored, as
// those rules say.
std::string userDataFolder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && base::isAbsolutePath(data)) return base::joinPath(data, kFolder);
  std::string home;
  if (base::homeDir(home) || home.empty()) return {};
  return base::joinPath(base::joinPath(home, ".local/share"), kFolder);
}

}  // namespace zarnik::app
