#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/hosts.hpp"

namespace zarnik::app::gtk {

// Windows of GTK with WebKitGTK, made on the GTK thread.
class GtkWindowHost final : public WindowHost {
 public:
  std::unique_ptr<View> create(const WindowOptions& options) override;
  // A message dialog while GTK runs, standard error otherwise.
  void showError(std::string_view caption, const std::string& text) override;
};

// The tray icon as an AppIndicator (a StatusNotifierItem with its menu), on the GTK thread.
// Its own loop is GTK's: `run` only waits for `quit` there.
class GtkTrayHost final : public TrayHost {
 public:
  GtkTrayHost();
  ~GtkTrayHost() override;

  void run(std::function<void()> ready) override;
  void setIcon() override;
  void setTooltip(std::string_view text) override;
  void onClick(std::function<void()> fn) override;
  Item addItem(std::string_view title, std::function<void()> clicked) override;
  void setTitle(Item item, std::string_view title) override;
  void quit() override;

 private:
  struct Indicator;  // GTK thread only

  // Runs `fn` on the GTK thread, now when called there; nothing once the tray has quit.
  void act(std::function<void()> fn);
  void released();

  std::unique_ptr<Indicator> indicator_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool quitting_ = false;
  bool done_ = false;
};

// The program's icon by name, found in the icon folder beside the program in a build tree and
// in the system's icon theme once installed.
inline constexpr const char* kIconName = "zarnik";
// The build tree's icon folder, or empty.
std::string iconFolder();
// On the GTK thread: windows find the build tree's icon by name as they find an installed one.
void addIconFolder();

}  // namespace zarnik::app::gtk
