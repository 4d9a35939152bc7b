#include "gui/main_window.h"

#include "gui/main_thread.h"
#include "gui/web_view.h"

namespace kiv {
namespace {

// Main thread only. Cleared when the window goes, so lookups answer none.
GtkWindow* the_window = nullptr;
WebKitWebView* the_view = nullptr;

constexpr int kWidth = 1360;
constexpr int kHeight = 860;
constexpr int kMinWidth = 380;
constexpr int kMinHeight = 560;

void window_destroy_cb(GtkWidget*, gpointer) {
  the_window = nullptr;
  the_view = nullptr;
  // The main window is the program: closing it ends the main loop.
  gtk_main_quit();
}

// A modal dialog holds a grab, and GTK drops a close request for every other
// window of the grab's group until the dialog is answered. Closing the main
// window ends the program at any point, so its request is delivered anyway.
void event_cb(GdkEvent* event, gpointer) {
  if (event->type == GDK_DELETE && the_window != nullptr &&
      event->any.window == gtk_widget_get_window(GTK_WIDGET(the_window)) &&
      gtk_window_group_get_current_grab(gtk_window_get_group(the_window)) != nullptr) {
    GtkWidget* window = GTK_WIDGET(the_window);
    if (!gtk_widget_event(window, event)) gtk_widget_destroy(window);
    return;
  }
  gtk_main_do_event(event);
}

}  // namespace

Result<void> main_window_build(App& app, Bridge& bridge, const MainWindowPlan& plan) {
  if (the_window != nullptr) return fail("the main window exists already");
  WebKitWebContext* context =
      web_context_make(app, bridge, plan.data_dir, plan.cache_dir, plan.start_script);
  WebKitWebView* view = main_web_view_make(context, app, bridge);
  g_object_unref(context);  // the view holds it

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window, "main");
  gtk_window_set_title(GTK_WINDOW(window), plan.title.c_str());
  // Sizes are logical pixels; GTK applies the display's scale factor.
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  GdkGeometry hints{};
  hints.min_width = kMinWidth;
  hints.min_height = kMinHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(window_destroy_cb), nullptr);
  gdk_event_handler_set(event_cb, nullptr, nullptr);

  the_window = GTK_WINDOW(window);
  the_view = view;
  webkit_web_view_load_uri(view, plan.start_url.c_str());
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(GTK_WIDGET(view));
  return {};
}

GtkWindow* main_window_gtk() { return the_window; }
WebKitWebView* main_window_view() { return the_view; }

bool GtkMainWindowAccess::exists() {
  return main_thread_call([] { return the_view != nullptr; });
}

std::optional<std::string> GtkMainWindowAccess::title() {
  return main_thread_call([]() -> std::optional<std::string> {
    if (the_window == nullptr) return std::nullopt;
    const char* text = gtk_window_get_title(the_window);
    if (text == nullptr) return std::nullopt;
    return std::string(text);
  });
}

Result<void> GtkMainWindowAccess::set_title(const std::string& title) {
  return main_thread_call([&title]() -> Result<void> {
    if (the_window == nullptr) return fail("window not found");
    gtk_window_set_title(the_window, title.c_str());
    return {};
  });
}

void GtkMainWindowAccess::bring_to_front() {
  main_thread_call([] {
    if (the_window == nullptr) return;
    gtk_window_deiconify(the_window);
    gtk_widget_show(GTK_WIDGET(the_window));
    gtk_window_present(the_window);
  });
}

void GtkMainWindowAccess::run_script(const std::string& script) {
  main_thread_post([script] {
    if (the_view == nullptr) return;
    webkit_web_view_evaluate_javascript(the_view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  });
}

}  // namespace kiv
