#include "app/gtk/view_gtk.hpp"

#include <gdk/gdkx.h>

#include <cstdio>
#include <future>
#include <utility>

#include "app/gtk/hosts.hpp"
#include "app/shell/data_folder.hpp"
#include "desktop/gtk_thread.hpp"

namespace zarnik::app::gtk {

namespace {

// One browser context for the whole run: a second one on the same folders would fight over
// them.
WebKitWebContext* browserContext(const std::string& dataFolder) {
  static WebKitWebContext* const context = [&] {
    if (dataFolder.empty()) return webkit_web_context_get_default();
    const std::string cache = userCacheFolder();
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", dataFolder.c_str(), "base-cache-directory",
        cache.empty() ? nullptr : cache.c_str(), nullptr);
    WebKitWebContext* own = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    return own;
  }();
  return context;
}

GtkWidget* pageView(const WindowOptions& options) {
  GtkWidget* page = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                            browserContext(options.dataFolder), nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(page));
  webkit_settings_set_enable_developer_extras(settings, options.devtools);
  return page;
}

// The caption colour as CSS: the frame gives it as 0x00BBGGRR. Only the header bar follows the
// page: GTK's dark preference would also turn the page's "system" theme dark, and the page would
// then never see the desktop's own theme again.
std::string css(const Frame& frame) {
  char text[160];
  std::snprintf(text, sizeof text,
                "headerbar { background: #%02x%02x%02x; background-image: none; color: %s; "
                "border-color: transparent; box-shadow: none; }",
                frame.caption & 0xff, (frame.caption >> 8) & 0xff, (frame.caption >> 16) & 0xff,
                frame.darkMode ? "#e8eaed" : "#1b1d21");
  return text;
}

// The page's background (light #fff, dark #08090b) and text, for the view and its loading state.
GdkRGBA background(const Frame& frame) {
  return frame.darkMode ? GdkRGBA{0x08 / 255.0, 0x09 / 255.0, 0x0b / 255.0, 1}
                        : GdkRGBA{1, 1, 1, 1};
}

std::string loadingCss(const Frame& frame) {
  return frame.darkMode ? ".loading { background: #08090b; color: #9c9c9c; }"
                        : ".loading { background: #ffffff; color: #6b6b6b; }";
}

// A spinner and a word on the page's background: the web process may take seconds to paint
// its first frame, and a blank window looks broken.
GtkWidget* loadingState(GtkCssProvider* style) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  GtkWidget* spinner = gtk_spinner_new();
  gtk_spinner_start(GTK_SPINNER(spinner));
  GtkWidget* label = gtk_label_new("Yuklanmoqda…");
  for (GtkWidget* w : {box, spinner, label}) {
    GtkStyleContext* context = gtk_widget_get_style_context(w);
    gtk_style_context_add_class(context, "loading");
    gtk_style_context_add_provider(context, GTK_STYLE_PROVIDER(style),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  gtk_widget_set_valign(spinner, GTK_ALIGN_END);
  gtk_widget_set_vexpand(spinner, true);
  gtk_widget_set_valign(label, GTK_ALIGN_START);
  gtk_widget_set_vexpand(label, true);
  gtk_container_add(GTK_CONTAINER(box), spinner);
  gtk_container_add(GTK_CONTAINER(box), label);
  return box;
}

}  // namespace

GtkView::GtkView(const WindowOptions& options) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  header_ = gtk_header_bar_new();
  gtk_header_bar_set_title(GTK_HEADER_BAR(header_), options.title.c_str());
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header_), true);
  gtk_window_set_titlebar(GTK_WINDOW(window_), header_);
  style_ = gtk_css_provider_new();
  gtk_style_context_add_provider(gtk_widget_get_style_context(header_), GTK_STYLE_PROVIDER(style_),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  gtk_window_set_title(GTK_WINDOW(window_), options.title.c_str());
  if (options.centre) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  gtk_window_set_icon_name(GTK_WINDOW(window_), kIconName);

  loadingStyle_ = gtk_css_provider_new();
  stack_ = gtk_stack_new();
  gtk_stack_add_named(GTK_STACK(stack_), loadingState(loadingStyle_), "loading");
  page_ = pageView(options);
  gtk_stack_add_named(GTK_STACK(stack_), page_, "page");
  g_signal_connect(page_, "load-changed", G_CALLBACK(loadChanged), this);
  gtk_container_add(GTK_CONTAINER(window_), stack_);
  setOuterSize(options.width, options.height);
  g_signal_connect(window_, "destroy", G_CALLBACK(destroyed), this);
  if (options.keepFocus) {
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(focused), this);
  }
}

// GTK sizes a window without its header bar and borders; the size asked for is the whole window's,
// as the system's own frame would count it.
void GtkView::setOuterSize(int width, int height) {
  gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
  gtk_widget_realize(window_);
  int inner = 0;
  int innerHeight = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &inner, &innerHeight);
  int header = 0;
  gtk_widget_show(header_);
  gtk_widget_get_preferred_height(header_, nullptr, &header);
  GdkWindow* outer = gtk_widget_get_window(window_);
  gtk_window_set_default_size(GTK_WINDOW(window_), width - (gdk_window_get_width(outer) - inner),
                              height - (gdk_window_get_height(outer) - innerHeight) - header);
}

GtkView::~GtkView() {
  std::promise<void> gone;
  auto done = gone.get_future();
  if (!desktop::onGtk([this, &gone] {
        if (window_) gtk_widget_destroy(window_);
        g_object_unref(style_);
        g_object_unref(loadingStyle_);
        gone.set_value();
      })) {
    return;  // GTK has ended and took its widgets with it
  }
  done.wait();
}

void GtkView::setMinSize(int width, int height) {
  act([this, width, height] {
    GdkGeometry hints{};
    hints.min_width = width;
    hints.min_height = height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  });
}

void GtkView::navigate(const std::string& url) {
  act([this, url] {
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(page_), url.c_str());
    gtk_widget_show_all(window_);
    gtk_widget_grab_focus(page_);
  });
}

void GtkView::run() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return closed_; });
}

// Queued after everything asked before, and before the destruction that ends this object.
void GtkView::dispatch(std::function<void(View&)> fn) {
  desktop::onGtk([this, fn = std::move(fn)] {
    if (window_) fn(*this);
  });
}

void GtkView::terminate() {
  act([this] {
    if (window_) gtk_widget_destroy(window_);
  });
}

void GtkView::raise() {
  act([this] {
    if (!window_) return;
    GdkWindow* native = gtk_widget_get_window(window_);
    if (native && (gdk_window_get_state(native) & GDK_WINDOW_STATE_ICONIFIED)) {
      gtk_window_deiconify(GTK_WINDOW(window_));
    }
    // A window manager that prevents focus stealing honours a raise only with a real time.
    const guint32 time =
        native && GDK_IS_X11_WINDOW(native) ? gdk_x11_get_server_time(native) : GDK_CURRENT_TIME;
    gtk_window_present_with_time(GTK_WINDOW(window_), time);
  });
}

void GtkView::colourFrame(const Frame& frame) {
  act([this, frame] {
    gtk_css_provider_load_from_data(style_, css(frame).c_str(), -1, nullptr);
    gtk_css_provider_load_from_data(loadingStyle_, loadingCss(frame).c_str(), -1, nullptr);
    const GdkRGBA colour = background(frame);
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(page_), &colour);
  });
}

void GtkView::act(std::function<void()> fn) {
  if (desktop::onGtkThread()) {
    fn();
  } else {
    desktop::onGtk(std::move(fn));
  }
}

void GtkView::destroyed(GtkWidget*, gpointer self) {
  auto* view = static_cast<GtkView*>(self);
  view->window_ = nullptr;
  {
    const std::lock_guard lock(view->mu_);
    view->closed_ = true;
  }
  view->cv_.notify_all();
}

// A page that failed to load finishes too, and shows why. The page takes the focus that it
// could not take while hidden.
void GtkView::loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* view = static_cast<GtkView*>(self);
  if (event == WEBKIT_LOAD_FINISHED && view->window_) {
    gtk_stack_set_visible_child(GTK_STACK(view->stack_), view->page_);
    gtk_widget_grab_focus(view->page_);
  }
}

gboolean GtkView::focused(GtkWidget*, GdkEvent*, gpointer self) {
  gtk_widget_grab_focus(static_cast<GtkView*>(self)->page_);
  return false;
}

}  // namespace zarnik::app::gtk
