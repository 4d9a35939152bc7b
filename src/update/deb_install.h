#pragma once

#include <expected>
#include <optional>
#include <string>

#include "update/finish_advice.h"
#include "update/installer_package.h"
#include "update/update_client.h"
#include "update/update_install.h"

namespace kiv {

// How installing the Debian package failed.
struct DebInstallFailure {
  // Why, in the program's words, with the tool's line beneath where it helps.
  std::string text;
  // Installing the package by hand in a terminal would finish what failed:
  // the permission prompt could not ask, or the package system must be
  // finished first.
  bool by_hand = false;
  // dpkg says that it was stopped in the middle of an earlier change.
  bool interrupted = false;
  // The program's package as dpkg left it part-way (unpacked, or only
  // partly installed), so the program's files may have changed already.
  std::optional<DebPackageState> left = {};
};

// None when the database does not know the package; a failure when it
// cannot be asked.
Result<std::optional<DebPackageState>> deb_package_state(const UpdateClient& client);

// Installs the Debian package `written` as the release's update: its
// control fields first (this program's package, the announced version, this
// computer's architecture), then pkexec running apt-get, which waits a
// bounded time for another package tool, outlives the program and removes
// the package's folder when it ends; then the installed version. Every
// failure names its reason; nothing is installed when a check before the
// install fails. After a failed install the package database tells whether
// the package system was left part-way.
std::expected<void, DebInstallFailure> deb_install(const UpdateRelease& release,
                                                   const InstallerFile& written,
                                                   const InstallSteps& steps);

}  // namespace kiv
