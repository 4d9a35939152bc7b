#include "update/update_install.h"

#include "platform/default_app.h"
#include "platform/self_process.h"
#include "platform/temp_files.h"
#include "update/installer_command.h"
#include "update/installer_package.h"

namespace kiv {

Result<void> update_install(const UpdateRelease& release, std::span<const std::uint8_t> package) {
  const UpdateClient& client = *release.client;
  const UpdateSettings& settings = client.settings;
  const auto kind = package_kind(package);
  if (!kind) return fail("invalid updater binary format");

  Result<InstallerFile> installer = fail("");
  if (*kind == PackageKind::kZip) {
    installer = installer_from_zip(package, settings.temp_dir);
  } else {
    const bool msi = *kind == PackageKind::kMsi;
    // The version is a normalised semantic version: no separators can slip
    // into the name.
    const std::string name = (settings.product_name.empty() ? "KIV" : settings.product_name) + "-" +
                             release.version + "-installer" + (msi ? ".msi" : ".exe");
    installer = installer_write(package, settings.temp_dir, name, msi);
  }
  if (!installer) return std::unexpected(installer.error());

  if (client.hooks.cleanup_before_exit) client.hooks.cleanup_before_exit();
  const InstallerStart start =
      installer->msi ? msi_installer_start(installer->path, settings.install_mode, client.args,
                                           platform::env_var("SYSTEMROOT"))
                     : nsis_installer_start(installer->path, settings.install_mode, client.args);
  if (auto started = client.hooks.start_installer(start); !started) {
    platform::remove_tree(installer->folder);
    return started;
  }
  client.hooks.exit_process();
  return {};
}

Result<void> installer_start_default(const InstallerStart& start) {
  const auto program = platform::default_app_program(start.file);
  if (!program) return fail("no application is associated with the installer");
  std::vector<std::string> args = {*program, start.file};
  args.insert(args.end(), start.args.begin(), start.args.end());
  if (auto started = platform::start_detached(*program, args); !started) {
    return fail_os(started.error());
  }
  return {};
}

void installer_exit_default() { platform::exit_now(0); }

}  // namespace kiv
