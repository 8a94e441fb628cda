#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <mutex>

#include "app/shell/hosts.hpp"

namespace zarnik::app::gtk {

// A GTK window with a header bar and the page in a WebKit view. The object belongs to the
// thread that drives the windows; its widgets live on the GTK thread, where every change is
// made.
class GtkView final : public View {
 public:
  // On the GTK thread.
  explicit GtkView(const WindowOptions& options);
  // Destroys the window on the GTK thread and waits until it is gone.
  ~GtkView() override;

  void* handle() override { return window_; }
  void setMinSize(int width, int height) override;
  void navigate(const std::string& url) override;
  void run() override;
  void dispatch(std::function<void(View&)> fn) override;
  void terminate() override;
  void raise() override;
  void colourFrame(const Frame& frame) override;

 private:
  static void destroyed(GtkWidget*, gpointer self);
  static void loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean focused(GtkWidget*, GdkEvent*, gpointer self);
  void act(std::function<void()> fn);
  void setOuterSize(int width, int height);

  GtkWidget* window_ = nullptr;  // none once destroyed
  GtkWidget* header_ = nullptr;
  GtkWidget* page_ = nullptr;
  // Holds a loading state in the theme's colour until the page has loaded, then the page.
  GtkWidget* stack_ = nullptr;
  GtkCssProvider* style_ = nullptr;
  GtkCssProvider* loadingStyle_ = nullptr;

  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
};

}  // namespace zarnik::app::gtk
