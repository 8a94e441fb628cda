#include <gtk/gtk.h>

#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "desktop/gtk_thread.hpp"
#include "desktop/pick_folder.hpp"

namespace zarnik::desktop {

namespace {

using Answer = std::promise<std::optional<std::string>>;

// One open dialog and the request that waits for it; GTK thread only.
struct Pick {
  GtkFileChooserNative* dialog;
  Answer answer;
};

std::set<Pick*>& openPicks() {
  static std::set<Pick*> picks;
  return picks;
}

void release(Pick* pick) {
  openPicks().erase(pick);
  g_object_unref(pick->dialog);
  delete pick;
}

// Dialogs still open when GTK ends are answered as cancelled, so that no request waits forever.
void cancelOpen() {
  for (Pick* pick : std::set<Pick*>(openPicks())) {
    gtk_native_dialog_hide(GTK_NATIVE_DIALOG(pick->dialog));
    pick->answer.set_value(std::string());
    release(pick);
  }
}

void answered(GtkNativeDialog*, int response, gpointer data) {
  auto* pick = static_cast<Pick*>(data);
  std::string folder;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(pick->dialog))) {
      folder = path;
      g_free(path);
    }
  }
  pick->answer.set_value(std::move(folder));
  release(pick);
}

// Not modal and not run in a loop of its own: several dialogs may be open at once, and the
// window and the tray keep working while they are.
void show(Answer answer) {
  static std::once_flag watched;
  std::call_once(watched, [] { atGtkEnd(cancelOpen); });
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new("Ochiladigan papkani tanlang", nullptr,
                                  GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  if (!dialog) {
    answer.set_value(std::nullopt);
    return;
  }
  auto* pick = new Pick{dialog, std::move(answer)};
  openPicks().insert(pick);
  g_signal_connect(dialog, "response", G_CALLBACK(answered), pick);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

base::Error noDialog() {
  return base::Error::make(base::ErrorCode::folderDialogFailed);
}

}  // namespace

base::Result<std::string> pickFolder() {
  auto answer = std::make_shared<Answer>();
  auto got = answer->get_future();
  if (!onGtk([answer] { show(std::move(*answer)); })) return noDialog();
  std::optional<std::string> folder;
  try {
    folder = got.get();
  } catch (const std::future_error&) {  // GTK ended before the dialog was shown
    return noDialog();
  }
  if (!folder) return noDialog();
  return std::move(*folder);
}

}  // namespace zarnik::desktop
