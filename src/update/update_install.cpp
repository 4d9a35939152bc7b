#include "update/update_install.h"

#include <cerrno>

#include "platform/default_app.h"
#include "platform/process.h"
#include "platform/self_process.h"
#include "platform/temp_files.h"
#include "update/deb_fields.h"
#include "update/deb_install.h"
#include "update/deb_version.h"
#include "update/desktop_exec.h"
#include "update/finish_advice.h"
#include "update/installer_command.h"
#include "update/installer_package.h"
#include "update/kept_package.h"
#include "update/package_tool_output.h"

namespace kiv {
namespace {

// Runs "$2 …" to its end, then removes the folder "$1", and ends as the
// tool ended.
constexpr const char* kOutlivingRun =
    "folder=$1; shift; \"$@\"; status=$?; /bin/rm -rf -- \"$folder\"; exit \"$status\"";

std::string product_of(const UpdateSettings& settings) {
  return settings.product_name.empty() ? "KIV" : settings.product_name;
}

// The product name as the written files begin; the version is a normalised
// semantic version, so no separators can slip into the name.
std::string file_stem(const UpdateRelease& release) {
  return product_of(release.client->settings) + "-" + release.version;
}

Result<std::optional<std::string>> install_debian_package(const UpdateRelease& release,
                                                          std::span<const std::uint8_t> package,
                                                          const InstallSteps& steps) {
  const UpdateClient& client = *release.client;
  const UpdateSettings& settings = client.settings;
  auto written = installer_write(package, settings.temp_dir, file_stem(release) + ".deb", false);
  if (!written) return std::unexpected(written.error());
  // Held while this program works with the folder, so that another start
  // does not take it for one left behind; the install's run holds one too.
  const auto in_use = platform::lock_dir(written->folder, true);
  auto installed = deb_install(release, *written, steps);
  // Gone already when the install ran: its run removes it.
  platform::remove_tree(written->folder);
  if (!installed) {
    const DebInstallFailure& failure = installed.error();
    std::optional<std::string> kept;
    if (failure.by_hand) {
      kept = kept_package_keep(settings.kept_dir, file_stem(release) + ".deb", package);
    }
    std::string text = failure.text;
    const std::string advice =
        finish_advice({settings.deb_package, product_of(settings)}, failure.left,
                      failure.interrupted, kept);
    if (!advice.empty()) text += "\n\n" + advice;
    if ((failure.left || failure.interrupted) && steps.unfinished) steps.unfinished();
    return fail(std::move(text));
  }
  // Whatever was kept is installed now, or older than what is.
  kept_package_clear(settings.kept_dir);
  if (client.hooks.cleanup_before_exit) client.hooks.cleanup_before_exit();
  // The running image's file is gone once the package replaced it.
  return settings.package_program;
}

}  // namespace

UpdateStartCheck update_start_check(const UpdateClient& client) {
  const UpdateSettings& settings = client.settings;
  if (!settings.temp_dir.empty()) {
    platform::remove_unlocked_dirs(settings.temp_dir, kUpdateTempPrefix);
  }
  if (settings.deb_package.empty()) return {};
  auto state = deb_package_state(client);
  if (!state || !*state) return {};
  const DebPackageState& now = **state;
  const std::vector<KeptPackage> kept = kept_packages(settings.kept_dir, product_of(settings));
  if (part_way_of(now.status) == PartWay::kNone) {
    kept_advice_given_remove(settings.kept_dir);
    if (!deb_installed(now)) return {};
    for (const KeptPackage& package : kept) {
      if (debian_version_compare(debian_version(package.version), now.version) <= 0) {
        kept_package_remove(settings.kept_dir, package);
      }
    }
    return {};
  }
  UpdateStartCheck check{true, std::nullopt};
  // Told once for each state the package is found in.
  const std::string told = now.status + "\n" + now.version + "\n";
  if (kept_advice_given(settings.kept_dir, told)) return check;
  std::optional<std::string> newest;
  std::string newest_version;
  for (const KeptPackage& package : kept) {
    const std::string version = debian_version(package.version);
    if (!newest || debian_version_compare(version, newest_version) > 0) {
      newest = package.path;
      newest_version = version;
    }
  }
  check.advice = finish_advice({settings.deb_package, product_of(settings)}, now, false, newest);
  kept_advice_given_write(settings.kept_dir, told);
  return check;
}

Result<void> update_install_ready(const UpdateClient& client) {
  const std::string pkexec = package_tool(client.settings, "pkexec");
  if (client.settings.installer_kind == "deb" && !client.hooks.program_found(pkexec)) {
    return fail(package_tool_missing(pkexec));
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
  std::string program = start.file;
  std::vector<std::string> args = {start.file};
  args.insert(args.end(), start.args.begin(), start.args.end());
  platform::Fd folder_lock;
  if (!start.folder_removed_at_end.empty()) {
    // pkexec ends the program it runs (SIGTERM) as soon as its caller ends,
    // and this program may end at any time (its window closed, a signal):
    // the caller is a shell of the run's own instead, outside this
    // program's session, which waits for the tool and then removes the
    // folder. Its descriptor 3 holds a lock on the folder, so that no later
    // start takes the folder for one left over while the run lasts.
    if (auto locked = platform::lock_dir(start.folder_removed_at_end, true)) {
      folder_lock = std::move(*locked);
    }
    program = "/bin/sh";
    args.insert(args.begin(), {program, "-c", kOutlivingRun, "sh", start.folder_removed_at_end});
  }
  // An environment of the program's own, not the caller's: pkexec refuses
  // to run with a SHELL that /etc/shells does not list, or with some other
  // values of the variables it passes on, and hands LC_ALL on to the
  // program it runs.
  auto finished = platform::run_to_end(
      program, args,
      {{"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "SHELL=/bin/sh",
        "LC_ALL=C.UTF-8"},
       false},
      on_output, folder_lock.get());
  if (!finished) {
    if (finished.error() == ENOENT) return fail(package_tool_missing(start.file));
    return fail_os(finished.error());
  }
  return std::move(*finished);
}

bool program_found_default(const std::string& program) {
  return platform::find_program(program).has_value();
}

void installer_exit_default() { platform::exit_now(0); }

}  // namespace kiv
