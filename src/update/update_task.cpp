#include "update/update_task.h"

#include <algorithm>
#include <thread>

#include "common/runtime.h"
#include "pdffile/opened.h"
#include "pdffile/pdf_paths.h"
#include "platform/self_process.h"
#include "update/update_install.h"
#include "update/update_progress.h"

namespace kiv {
namespace {

// The offer, shown from the blocking pool while the task waits; true only
// for "Update now".
bool update_offer_dialog_task(const App& app, const std::string& title, const std::string& text) {
  return app.runtime
      ->run_blocking([&] {
        return app.dialogs->ask(title, text, DialogIcon::kInfo, "Update now", "Later");
      })
      .get();
}

// The failure warning, shown the same way; returns once it is closed.
void update_error_dialog_task(const App& app, const std::string& title, const std::string& text) {
  app.runtime->run_blocking([&] { app.dialogs->warn(title, text); }).get();
}

// `unfinished` is set when the install fails with the package system left
// part-way.
Result<std::optional<std::string>> download_verify_install(const App& app,
                                                           const UpdateRelease& release,
                                                           const std::string& name, bool window,
                                                           bool& unfinished) {
  const auto set_title = [&](const std::string& title) {
    if (window) (void)app.main_window->set_title(title);
  };
  UpdateProgress progress(name);
  auto package = update_download(
      release,
      [&](std::size_t length, std::optional<std::uint64_t> total) {
        if (const auto title = progress.on_chunk(length, total)) set_title(*title);
      },
      [] {});
  if (!package) return std::unexpected(package.error());
  if (auto verified = update_signature_verify(release, *package); !verified) {
    return std::unexpected(verified.error());
  }
  // The title says it installs only once the package is known to be the
  // update: signed, and of the announced name, version and architecture.
  InstallSteps steps;
  steps.installing = [&] { set_title(update_installing_title(name)); };
  steps.waiting_for_lock = [&](bool waiting) {
    set_title(waiting ? update_waiting_title(name) : update_installing_title(name));
  };
  steps.unfinished = [&unfinished] { unfinished = true; };
  return update_install(release, *package, steps);
}

// The program's path, then the PDFs opened in this run in the order they
// came, at its start and from later launches, each once.
std::vector<std::string> restart_arguments(const App& app, const std::vector<std::string>& args) {
  std::vector<std::string> again;
  if (!args.empty()) again.push_back(args.front());
  if (app.opened == nullptr) {
    if (!args.empty()) again.insert(again.end(), args.begin() + 1, args.end());
    return again;
  }
  std::vector<std::string> pdfs;
  for (std::string& path : app.opened->paths()) {
    const bool seen = std::any_of(pdfs.begin(), pdfs.end(),
                                  [&path](const std::string& kept) { return same_path(kept, path); });
    if (!seen) pdfs.push_back(std::move(path));
  }
  again.insert(again.end(), pdfs.begin(), pdfs.end());
  return again;
}

}  // namespace

void update_task_spawn(App& app) { update_task_spawn(app, {}); }

void update_task_spawn(App& app, UpdateTaskOptions options) {
  App handle = app;
  app.runtime->spawn([handle, options = std::move(options)] { update_task(handle, options); });
}

void update_task(const App& app, const UpdateTaskOptions& options) {
  std::this_thread::sleep_for(options.wait);

  const Config& config = *app.config;
  UpdateSettings settings;
  if (!config.update_endpoint.empty()) settings.endpoints = {config.update_endpoint};
  settings.pubkey = config.update_pubkey;
  settings.install_mode = config.install_mode;
  settings.product_name = config.product_name.value_or("KIV");
  settings.temp_dir = app.folders.temp.value_or("");
  settings.installer_kind = config.installer_kind;
  settings.package_program = config.package_program;
  settings.deb_package = config.deb_package;
  if (!config.package_tools_dir.empty()) settings.package_tools_dir = config.package_tools_dir;
  if (app.folders.data_home && !app.folders.data_home->empty()) {
    settings.kept_dir = *app.folders.data_home + "/" + config.identifier + "/update";
  }
  settings.package_lock_wait_seconds = config.package_lock_wait_seconds;
  settings.ca_file = options.ca_file;
  settings.test_cert_pem = config.test_tls_cert_pem;
  settings.test_cert_host = config.web_host;
  std::vector<std::string> args = options.args.empty() ? platform::own_arguments() : options.args;
  UpdateHooks hooks = options.hooks;
  if (!hooks.cleanup_before_exit) hooks.cleanup_before_exit = app.cleanup_before_exit;
  auto client = update_client_make(std::move(settings), config.version, args, std::move(hooks));
  if (!client) return;
  const std::string name = config.product_name.value_or("KIV");
  const std::string title = update_offer_title(name);
  // An install cannot work while the package system holds the package
  // part-way: nothing is offered, and what to run is said once.
  if (const UpdateStartCheck check = update_start_check(**client); check.blocked) {
    if (check.advice && app.dialogs != nullptr) {
      update_error_dialog_task(app, title, update_unfinished_at_start_text(name, *check.advice));
    }
    return;
  }

  auto found = update_query(*client);
  if (!found || !*found) return;
  const UpdateRelease& release = **found;

  if (app.dialogs == nullptr) return;
  const std::string text = update_offer_text(name, release.version, config.version);
  if (!update_offer_dialog_task(app, title, text)) return;

  // What the install needs is looked for before the download, not after it.
  if (auto ready = update_install_ready(**client); !ready) {
    update_error_dialog_task(app, title, update_failure_text(name, ready.error().text()));
    return;
  }

  const bool window = app.main_window != nullptr && app.main_window->exists();
  std::optional<std::string> saved_title;
  if (window) saved_title = app.main_window->title();

  bool unfinished = false;
  auto installed = download_verify_install(app, release, name, window, unfinished);
  std::string failure;
  if (installed) {
    // An installed package, or an installer start whose exit returned: the
    // program starts again, from the installed program file when there is one,
    // with every PDF this run was handed.
    const std::string program = installed->value_or("");
    const std::vector<std::string> again = restart_arguments(app, args);
    if (options.restart) {
      options.restart(program, again);
      return;
    }
    const auto restarted = platform::app_restart(program, again);
    failure = name + " could not start again" + (program.empty() ? "" : " as " + program) + ": " +
              CommandError::os(restarted.error()).text() + ". Start it again yourself.";
  } else {
    failure = installed.error().text();
  }
  if (window && saved_title) (void)app.main_window->set_title(*saved_title);
  update_error_dialog_task(app, title,
                           unfinished ? update_unfinished_text(name, failure)
                                      : update_failure_text(name, failure));
}

}  // namespace kiv
