/*
 * Finds the icons folder beside the program and adds it to GTK's icon search path, which stays
 * unchanged when there is no such folder.
 */
#include <gtk/gtk.h>

#include "app/desktop_module.hpp"
#include "app/gtk/hosts.hpp"
#include "base/files.hpp"

namespace zarnik::app::gtk {

std::string iconFolder() {
  const std::string dir = programFolder();
  if (dir.empty()) return {};
  std::string icons = base::joinPath(dir, "icons");
  return base::isDir(icons) ? icons : std::string();
}

void addIconFolder() {
  const std::string folder = iconFolder();
  if (!folder.empty())
    gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), folder.c_str());
}

}  // namespace zarnik::app::gtk
