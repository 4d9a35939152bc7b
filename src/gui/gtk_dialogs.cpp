#include "gui/gtk_dialogs.h"

#include <gtk/gtk.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "gui/main_thread.h"
#include "gui/main_window.h"

namespace kiv {
namespace {

// The answer a waiting worker gets from the main thread.
struct Answer {
  std::mutex mutex;
  std::condition_variable ready;
  bool done = false;
  int response = GTK_RESPONSE_NONE;
  std::optional<std::string> folder;

  void give(int value, std::optional<std::string> picked) {
    std::lock_guard lock(mutex);
    response = value;
    folder = std::move(picked);
    done = true;
    ready.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex);
    ready.wait(lock, [this] { return done; });
  }
};

void response_cb(GtkDialog* dialog, int response, gpointer data) {
  auto* answer = static_cast<std::shared_ptr<Answer>*>(data);
  std::optional<std::string> picked;
  if (GTK_IS_FILE_CHOOSER(dialog) && response == GTK_RESPONSE_ACCEPT) {
    // A location that is not a local path counts as nothing picked.
    if (gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      picked = path;
      g_free(path);
    }
  }
  (*answer)->give(response, std::move(picked));
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void free_answer_cb(gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Answer>*>(data); }

// Shows the dialog made by `make` on the main thread and waits for its response.
std::shared_ptr<Answer> run_dialog(std::function<GtkWidget*(GtkWindow* parent)> make) {
  auto answer = std::make_shared<Answer>();
  if (on_main_thread()) {
    answer->give(GTK_RESPONSE_NONE, std::nullopt);
    return answer;
  }
  main_thread_post([answer, make = std::move(make)] {
    GtkWidget* dialog = make(main_window_gtk());
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    g_signal_connect_data(dialog, "response", G_CALLBACK(response_cb),
                          new std::shared_ptr<Answer>(answer), free_answer_cb, GConnectFlags{});
    gtk_widget_show_all(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
  });
  answer->wait();
  return answer;
}

GtkWidget* message_dialog(GtkWindow* parent, GtkMessageType type, GtkButtonsType buttons,
                          const std::string& title, const std::string& text) {
  // The text goes in as an argument, never as a format.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, type, buttons,
                                             "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  // GTK 3 message dialogs draw no icon for their type (it only names the
  // dialog for assistive technology); the icon is placed beside the text by
  // the one call that still does it.
  GtkWidget* image = gtk_image_new_from_icon_name(
      type == GTK_MESSAGE_WARNING ? "dialog-warning" : "dialog-information", GTK_ICON_SIZE_DIALOG);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(dialog), image);
  G_GNUC_END_IGNORE_DEPRECATIONS
  return dialog;
}

}  // namespace

bool GtkDialogs::ask(const std::string& title, const std::string& text, DialogIcon icon,
                     const std::string& yes_label, const std::string& no_label) {
  auto answer = run_dialog([&](GtkWindow* parent) {
    GtkWidget* dialog = message_dialog(
        parent, icon == DialogIcon::kWarning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO,
        GTK_BUTTONS_NONE, title, text);
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), no_label.c_str(), GTK_RESPONSE_NO,
                           yes_label.c_str(), GTK_RESPONSE_YES, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
    return dialog;
  });
  return answer->response == GTK_RESPONSE_YES;
}

void GtkDialogs::warn(const std::string& title, const std::string& text) {
  run_dialog([&](GtkWindow* parent) {
    return message_dialog(parent, GTK_MESSAGE_WARNING, GTK_BUTTONS_OK, title, text);
  });
}

std::optional<std::string> GtkDialogs::pick_folder(const std::string& title) {
  auto answer = run_dialog([&](GtkWindow* parent) {
    return gtk_file_chooser_dialog_new(title.c_str(), parent,
                                       GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
                                       GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT,
                                       nullptr);
  });
  return answer->folder;
}

}  // namespace kiv
