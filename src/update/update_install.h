#pragma once

#include <cstdint>
#include <span>

#include "update/update_client.h"

namespace kiv {

// Recognises the package (ZIP archive, NSIS executable or MSI package), puts
// the installer under the user's temporary folder, runs the clean-up hook and
// starts the installer; a started installer ends the process with status 0.
// Answers success only when the exit hook returns; a failure leaves no files.
Result<void> update_install(const UpdateRelease& release, std::span<const std::uint8_t> package);

// The program's installer start: the desktop's default application for the
// file, given the file and then the arguments.
Result<void> installer_start_default(const InstallerStart& start);
// The program's exit after the installer started: status 0 at once.
void installer_exit_default();

}  // namespace kiv
