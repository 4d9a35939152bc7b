// The program's entry: start-up in a fixed order, the main loop, and exit.
#include <gtk/gtk.h>

#include <clocale>
#include <filesystem>
#include <unistd.h>

#include "ai/ai.h"
#include "ai/ai_server.h"
#include "common/runtime.h"
#include "gui/app_setup.h"
#include "gui/exit_signals.h"
#include "gui/fail_fast.h"
#include "gui/gtk_dialogs.h"
#include "gui/main_thread.h"
#include "gui/main_window.h"
#include "gui/test_tls.h"
#include "gui/window_icon.h"
#include "pdffile/opened.h"
#include "pdffile/pdf_paths.h"
#include "platform/known_folders.h"
#include "platform/memory.h"
#include "platform/self_process.h"
#include "shell/app_context.h"
#include "shell/bridge.h"
#include "shell/desktop_services.h"
#include "shell/invoke_key.h"
#include "shell/second_launch.h"
#include "shell/single_instance.h"

namespace {

using namespace kiv;

struct Program {
  App* app;
  Bridge* bridge;
  const AppContext* context;
};

gboolean app_setup_cb(gpointer data) {
  auto* program = static_cast<Program*>(data);
  if (auto done = app_setup(*program->app, *program->bridge, *program->context); !done) {
    fail_fast("Failed to setup app: " + done.error().text());
  }
  return G_SOURCE_REMOVE;
}

std::string current_folder() {
  std::error_code error;
  auto folder = std::filesystem::current_path(error);
  return error ? std::string() : folder.string();
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  platform::keep_large_buffers();
  main_thread_init();

  // The invoke key comes first, before anything else is set up.
  std::string invoke_key = invoke_key_make();
#ifdef KIV_E2E
  // The end-to-end build lets a scenario hand the launch's key to a frame,
  // to show what the key alone does not open.
  if (auto fixed = platform::env_var("KIV_E2E_INVOKE_KEY")) invoke_key = *fixed;
#endif

  // The shell's services, in their order: single instance (started while
  // building, below), link opening, dialogs, update (the update task brings
  // its own client).
  static DesktopFileManager file_manager;
  static DesktopLinkOpener link_opener;
  static GtkDialogs dialogs;
  static GtkMainWindowAccess main_window;

  const std::string folder = current_folder();
  const std::vector<std::string> args(argv, argv + argc);
  static Opened opened(cli_pdf_paths(args, folder));
  static Ai ai;

  static AppContext context = app_context_build();
  context.config.test_tls_cert_pem = test_tls_certificate_pem();
#ifdef KIV_E2E
  // A scenario holds the package tools' lock for longer than the wait.
  context.config.package_lock_wait_seconds = 10;
#endif
  static Runtime runtime;
  static App app;
  app.config = &context.config;
  app.folders = platform::known_folders_from_system();
  app.runtime = &runtime;
  app.opened = &opened;
  app.ai = &ai;
  app.file_manager = &file_manager;
  app.link_opener = &link_opener;
  app.dialogs = &dialogs;
  app.main_window = &main_window;

  // Building: the event loop first, then the single-instance service, which
  // ends a later launch here, before any window exists.
  if (!gtk_init_check(&argc, &argv)) fail_fast("KIV could not start: cannot open the display");
  auto paths = single_instance_paths(context.config.identifier, app.folders);
  if (!paths) fail_fast("KIV could not start: " + paths.error().text());
  auto receiver = single_instance_claim(
      *paths, [](Forwarded forwarded) { on_second_instance(app, forwarded.args, forwarded.folder); },
      main_thread_post);
  if (!receiver) fail_fast("KIV could not start: " + receiver.error().text());
  if (*receiver == nullptr) {
    second_launch_send(paths->socket, kSecondLaunchTag, second_launch_text(folder, args));
    return 0;
  }
  window_icon_install(context);
  static Bridge bridge(app, context.grants, invoke_key);

  static Program program{&app, &bridge, &context};
  g_idle_add(app_setup_cb, &program);
  exit_signals_install();
  gtk_main();

  // The exit event, also after SIGTERM, SIGINT or SIGHUP: the local model
  // server must not outlive the program.
  ai_server_stop(app);
  // Tasks still running are not waited for; they end with the process.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(0);
}
