#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <utility>

#include "app/gtk/hosts.hpp"
#include "desktop/gtk_thread.hpp"

namespace zarnik::app::gtk {

struct GtkTrayHost::Indicator {
  AppIndicator* icon = nullptr;
  GtkWidget* menu = nullptr;
  std::vector<GtkWidget*> items;
  std::vector<std::unique_ptr<std::function<void()>>> clicks;  // owned here, read by GTK
};

namespace {

void activated(GtkMenuItem*, gpointer clicked) {
  (*static_cast<std::function<void()>*>(clicked))();
}

}  // namespace

GtkTrayHost::GtkTrayHost() : indicator_(std::make_unique<Indicator>()) {}

GtkTrayHost::~GtkTrayHost() = default;

void GtkTrayHost::run(std::function<void()> ready) {
  act([this, ready = std::move(ready)] {
    Indicator& in = *indicator_;
    in.icon = app_indicator_new("zarnik", kIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    in.menu = gtk_menu_new();
    g_object_ref_sink(in.menu);
    app_indicator_set_menu(in.icon, GTK_MENU(in.menu));
    app_indicator_set_status(in.icon, APP_INDICATOR_STATUS_ACTIVE);
    ready();
  });
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return done_; });
}

void GtkTrayHost::setIcon() {
  act([this] {
    const std::string folder = iconFolder();
    if (!folder.empty()) app_indicator_set_icon_theme_path(indicator_->icon, folder.c_str());
    app_indicator_set_icon_full(indicator_->icon, kIconName, "Zarnik");
  });
}

void GtkTrayHost::setTooltip(std::string_view text) {
  act([this, title = std::string(text)] {
    app_indicator_set_title(indicator_->icon, title.c_str());
  });
}

// An AppIndicator has no click on the icon itself: a middle click activates the first menu
// item, which opens the window as the click would.
void GtkTrayHost::onClick(std::function<void()>) {}

// Items are only added on the GTK thread, by the tray's `ready`.
TrayHost::Item GtkTrayHost::addItem(std::string_view title, std::function<void()> clicked) {
  Indicator& in = *indicator_;
  GtkWidget* item = gtk_menu_item_new_with_label(std::string(title).c_str());
  in.clicks.push_back(std::make_unique<std::function<void()>>(std::move(clicked)));
  g_signal_connect(item, "activate", G_CALLBACK(activated), in.clicks.back().get());
  gtk_widget_show(item);
  gtk_menu_shell_append(GTK_MENU_SHELL(in.menu), item);
  if (in.items.empty()) app_indicator_set_secondary_activate_target(in.icon, item);
  in.items.push_back(item);
  return static_cast<Item>(in.items.size() - 1);
}

void GtkTrayHost::setTitle(Item item, std::string_view title) {
  act([this, item, text = std::string(title)] {
    const auto at = static_cast<std::size_t>(item);
    if (at < indicator_->items.size()) {
      gtk_menu_item_set_label(GTK_MENU_ITEM(indicator_->items[at]), text.c_str());
    }
  });
}

void GtkTrayHost::quit() {
  {
    const std::lock_guard lock(mu_);
    if (std::exchange(quitting_, true)) return;
  }
  const bool queued = desktop::onGtk([this] {
    Indicator& in = *indicator_;
    if (in.icon) g_object_unref(in.icon);  // leaves the bus, and the icon goes
    if (in.menu) {
      gtk_widget_destroy(in.menu);
      g_object_unref(in.menu);
    }
    in = Indicator{};
    released();
  });
  if (!queued) released();
}

void GtkTrayHost::released() {
  {
    const std::lock_guard lock(mu_);
    done_ = true;
  }
  cv_.notify_all();
}

// Queued under the lock, so that nothing lands after the release that `quit` queues.
void GtkTrayHost::act(std::function<void()> fn) {
  std::unique_lock lock(mu_);
  if (quitting_) return;
  if (desktop::onGtkThread()) {
    lock.unlock();
    fn();
  } else {
    desktop::onGtk(std::move(fn));
  }
}

}  // namespace zarnik::app::gtk
