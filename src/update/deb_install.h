#pragma once

#include <expected>
#include <optional>
#include <string>

#include "update/update_client.h"
#include "update/update_install.h"

namespace kiv {

// How installing the Debian package failed.
struct DebInstallFailure {
  std::string text;
  // Installing the package by hand in a terminal would finish what failed:
  // the permission prompt could not ask, or the package system holds the
  // package only partly installed.
  bool by_hand = false;
  // The package system was left part-way with the package (unpacked, or
  // only partly installed), so the program's files may have changed
  // already; the text says how to finish.
  bool unfinished = false;
};

// What the package database records for the program's package.
struct DebPackageState {
  std::string status;  // "install ok installed", "install ok half-configured", …
  std::string version;
};

// None when the database does not know the package; a failure when it
// cannot be asked.
Result<std::optional<DebPackageState>> deb_package_state(const UpdateClient& client);

// Installs the Debian package at `path` as the release's update: its control
// fields first (this program's package, the announced version, this
// computer's architecture), then pkexec running apt-get, which waits a
// bounded time for another package tool, then the installed version. Every
// failure names its reason; nothing is installed when a check before the
// install fails. After a failed install the package database tells whether
// the package system was left part-way.
std::expected<void, DebInstallFailure> deb_install(const UpdateRelease& release,
                                                   const std::string& path,
                                                   const InstallSteps& steps);

}  // namespace kiv
