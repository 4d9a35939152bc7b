#include "update/update_install.h"

#include <cerrno>

#include "platform/default_app.h"
#include "platform/process.h"
#include "platform/self_process.h"
#include "platform/temp_files.h"
#include "update/deb_fields.h"
#include "update/deb_install.h"
#include "update/desktop_exec.h"
#include "update/installer_command.h"
#include "update/installer_package.h"
#include "update/kept_package.h"
#include "update/package_tool_output.h"

namespace kiv {
namespace {

// The product name as the written files begin; the version is a normalised
// semantic version, so no separators can slip into the name.
std::string file_stem(const UpdateRelease& release) {
  const std::string& product = release.client->settings.product_name;
  return (product.empty() ? "KIV" : product) + "-" + release.version;
}

Result<std::optional<std::string>> install_debian_package(const UpdateRelease& release,
                                                          std::span<const std::uint8_t> package,
                                                          const InstallSteps& steps) {
  const UpdateClient& client = *release.client;
  auto written = installer_write(package, client.settings.temp_dir, file_stem(release) + ".deb", false);
  if (!written) return std::unexpected(written.error());
  auto installed = deb_install(release, written->path, steps);
  platform::remove_tree(written->folder);
  if (!installed) {
    std::string text = std::move(installed.error().text);
    if (installed.error().by_hand) {
      if (auto kept = kept_package_keep(client.settings.kept_dir, file_stem(release) + ".deb",
                                        package)) {
        text += "\n\n" + kept_package_advice(*kept);
      }
    }
    if (installed.error().unfinished && steps.unfinished) steps.unfinished();
    return fail(std::move(text));
  }
  // Whatever was kept is installed now, or older than what is.
  kept_package_clear(client.settings.kept_dir);
  if (client.hooks.cleanup_before_exit) client.hooks.cleanup_before_exit();
  // The running image's file is gone once the package replaced it.
  return client.settings.package_program;
}

}  // namespace

void update_kept_package_tidy(const UpdateClient& client) {
  const std::string& folder = client.settings.kept_dir;
  std::vector<std::string> kept;
  if (folder.empty() || !platform::list_dir(folder, [&kept](platform::DirEntry&& entry) {
        kept.push_back(std::move(entry.name));
      })) {
    return;
  }
  if (kept.empty()) return;
  auto state = deb_package_state(client);
  if (!state || !*state || (*state)->status != "install ok installed") return;
  // The kept file is named after the product and the release's version.
  const std::string prefix = client.settings.product_name + "-";
  for (const std::string& name : kept) {
    if (!name.starts_with(prefix) || !name.ends_with(".deb")) continue;
    const std::string version = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    if (debian_version(version) == (*state)->version) kept_package_clear(folder);
  }
}

Result<void> update_install_ready(const UpdateClient& client) {
  if (client.settings.installer_kind == "deb" && !client.hooks.program_found("pkexec")) {
    return fail(package_tool_missing("pkexec"));
  }
  return {};
}

Result<std::optional<std::string>> update_install(const UpdateRelease& release,
                                                  std::span<const std::uint8_t> package,
                                                  const InstallSteps& steps) {
  const UpdateClient& client = *release.client;
  const UpdateSettings& settings = client.settings;
  const auto kind = package_kind(package);
  if (!kind) return fail("invalid updater binary format");
  if (*kind == PackageKind::kDeb) return install_debian_package(release, package, steps);

  Result<InstallerFile> installer = fail("");
  if (*kind == PackageKind::kZip) {
    installer = installer_from_zip(package, settings.temp_dir);
  } else {
    const bool msi = *kind == PackageKind::kMsi;
    installer = installer_write(package, settings.temp_dir,
                                file_stem(release) + "-installer" + (msi ? ".msi" : ".exe"), msi);
  }
  if (!installer) return std::unexpected(installer.error());

  if (steps.installing) steps.installing();
  if (client.hooks.cleanup_before_exit) client.hooks.cleanup_before_exit();
  const InstallerStart start =
      installer->msi ? msi_installer_start(installer->path, settings.install_mode, client.args,
                                           platform::env_var("SYSTEMROOT"))
                     : nsis_installer_start(installer->path, settings.install_mode, client.args);
  if (auto started = client.hooks.start_installer(start); !started) {
    platform::remove_tree(installer->folder);
    return std::unexpected(started.error());
  }
  client.hooks.exit_process();
  return std::nullopt;
}

Result<void> installer_start_default(const InstallerStart& start) {
  const auto app = platform::default_app_for(start.file);
  if (!app) return fail("no application is associated with the installer");
  auto command = desktop_exec_command(app->exec, {app->name, app->icon, app->location}, start.file,
                                      start.args);
  if (!command) return std::unexpected(command.error());
  if (auto started = platform::start_detached(command->front(), *command); !started) {
    return fail_os(started.error());
  }
  return {};
}

Result<platform::Finished> package_tool_run_default(const InstallerStart& start,
                                                    const platform::OutputHook& on_output) {
  std::vector<std::string> args = {start.file};
  args.insert(args.end(), start.args.begin(), start.args.end());
  // An environment of the program's own, not the caller's: pkexec refuses
  // to run with a SHELL that /etc/shells does not list, or with some other
  // values of the variables it passes on, and hands LC_ALL on to the
  // program it runs.
  auto finished = platform::run_to_end(
      start.file, args,
      {{"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "SHELL=/bin/sh",
        "LC_ALL=C.UTF-8"},
       false},
      on_output);
  if (!finished) {
    if (finished.error() == ENOENT) return fail(package_tool_missing(start.file));
    return fail_os(finished.error());
  }
  return std::move(*finished);
}

bool program_found_default(const std::string& name) {
  return platform::find_program(name).has_value();
}

void installer_exit_default() { platform::exit_now(0); }

}  // namespace kiv
