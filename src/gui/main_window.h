#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "common/app.h"
#include "common/command_error.h"

namespace kiv {

class Bridge;

// What the main window is made with.
struct MainWindowPlan {
  std::string start_url;
  std::string title;
  std::string start_script;  // the main window's start function, run by the extension
  std::string data_dir;      // the web view's data; cookies are kept there
  std::string cache_dir;
};

// Builds the window labelled "main" and its web view, wires the web view to the
// bridge and the policies, and loads the start URL. Closing the window quits
// the main loop. Main thread; at most once per process.
Result<void> main_window_build(App& app, Bridge& bridge, const MainWindowPlan& plan);

// The main window and its web view, or null when there is none (not built
// yet, or closed). Main thread only.
GtkWindow* main_window_gtk();
WebKitWebView* main_window_view();

// The main window for code on any thread.
class GtkMainWindowAccess final : public MainWindowAccess {
 public:
  bool exists() override;
  std::optional<std::string> title() override;
  Result<void> set_title(const std::string& title) override;
  void bring_to_front() override;
  void run_script(const std::string& script) override;
};

}  // namespace kiv
