/*
 * Both calls hand their widget work to the GTK thread through `onGtk` and block the caller on a
 * future until it has answered.
 */
#include <gtk/gtk.h>

#include <cstdio>
#include <future>

#include "app/gtk/hosts.hpp"
#include "app/gtk/view_gtk.hpp"
#include "desktop/gtk_thread.hpp"

namespace zarnik::app::gtk {

std::unique_ptr<View> GtkWindowHost::create(const WindowOptions& options) {
  std::promise<std::unique_ptr<View>> made;
  auto view = made.get_future();
  // When `onGtk` gives false the promise is never set, so `get` must not be reached.
  if (!desktop::onGtk([&] { made.set_value(std::make_unique<GtkView>(options)); })) return {};
  return view.get();
}

namespace {

struct Shown {
  std::promise<void> closed;
};

// The dialog goes first: once the promise is set, the waiting caller may return and take `data`
// with it.
void dismissed(GtkDialog* dialog, int, gpointer data) {
  gtk_widget_destroy(GTK_WIDGET(dialog));
  static_cast<Shown*>(data)->closed.set_value();
}

}  // namespace

void GtkWindowHost::showError(std::string_view caption, const std::string& text) {
  Shown shown;
  auto closed = shown.closed.get_future();
  const std::string title(caption);
  const bool queued = desktop::onGtk([&] {
    // Passed through "%s", so a percent sign in the text stays literal.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_window_set_icon_name(GTK_WINDOW(dialog), kIconName);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    g_signal_connect(dialog, "response", G_CALLBACK(dismissed), &shown);
    gtk_widget_show_all(dialog);
  });
  if (queued) {
    // The lambda and the response handler borrow this frame's locals, which must therefore outlast
    // the dialog.
    closed.wait();
  } else {
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
  }
}

}  // namespace zarnik::app::gtk
