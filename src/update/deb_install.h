#pragma once

#include <string>

#include "update/update_client.h"
#include "update/update_install.h"

namespace kiv {

// Installs the Debian package at `path` as the release's update: its control
// fields first (this program's package, the announced version, this
// computer's architecture), then pkexec running apt-get, which waits a
// bounded time for another package tool, then the installed version. Every
// failure names its reason; nothing is installed when a check before the
// install fails.
Result<void> deb_install(const UpdateRelease& release, const std::string& path,
                         const InstallSteps& steps);

}  // namespace kiv
