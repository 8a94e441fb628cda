#include <gtk/gtk.h>
#include <unistd.h>

#include <array>

#include "app/gtk/hosts.hpp"
#include "base/files.hpp"

namespace zarnik::app::gtk {

std::string iconFolder() {
  std::array<char, 4096> exe{};
  const ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size() - 1);
  if (n <= 0) return {};
  std::string dir(exe.data(), static_cast<std::size_t>(n));
  dir.erase(dir.rfind('/'));
  std::string icons = base::joinPath(dir, "icons");
  return base::isDir(icons) ? icons : std::string();
}

void addIconFolder() {
  const std::string folder = iconFolder();
  if (!folder.empty())
    gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), folder.c_str());
}

}  // namespace zarnik::app::gtk
