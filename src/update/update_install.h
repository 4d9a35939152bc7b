#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "update/update_client.h"

namespace kiv {

// Recognises the package (ZIP archive, NSIS executable, MSI package or Debian
// package) and puts it under the user's temporary folder.
// - A Windows installer: runs the clean-up hook and starts the installer; a
//   started installer ends the process with status 0, and only an exit hook
//   that returns makes this answer (none: restart this executable).
// - A Debian package: installs it through the package tools with the user's
//   consent and waits; then removes the folder, runs the clean-up hook and
//   answers the program file the package installed, to restart into.
// A failure leaves no files and runs no clean-up.
Result<std::optional<std::string>> update_install(const UpdateRelease& release,
                                                  std::span<const std::uint8_t> package);

// The program's installer start: the desktop's default application for the
// file, started as its desktop entry says with the file and the arguments.
Result<void> installer_start_default(const InstallerStart& start);
// The program's package install: runs the start's program and waits for it.
Result<void> package_install_default(const InstallerStart& start);
// The program's exit after the installer started: status 0 at once.
void installer_exit_default();

}  // namespace kiv
