#pragma once

#include <optional>
#include <string>
#include <vector>

#include "update/update_client.h"

namespace kiv {

// The NSIS installer's start: the mode switch ("/P" passive, "/S" quiet, none
// for basicUi), "/UPDATE", "/R" (only with a mode switch), "/ARGS", then the
// program's arguments after its path.
InstallerStart nsis_installer_start(const std::string& installer, const std::string& mode,
                                    const std::vector<std::string>& program_args);

// The MSI package's start through msiexec (in "<system_root>/System32" when a
// system root is known). The relaunch arguments travel in one property value.
InstallerStart msi_installer_start(const std::string& package, const std::string& mode,
                                   const std::vector<std::string>& program_args,
                                   const std::optional<std::string>& system_root);

// The Debian package's install: the desktop's privilege prompt (pkexec)
// running the system's package installer (apt-get), both from `tools_dir`,
// on the file, which brings new dependencies along, removes nothing, and
// waits up to `lock_wait_seconds` for another package tool to finish. The
// run outlives the program and removes `folder`, the package's own, when it
// ends.
InstallerStart deb_installer_start(const std::string& tools_dir, const std::string& package,
                                   const std::string& folder, long lock_wait_seconds);

// "LAUNCHAPPARGS=" and the arguments as one quoted MSI property value: each
// argument quoted the way a Windows program splits its command line, joined
// by spaces, every double quote then doubled for the property.
std::string msi_launch_args_property(const std::vector<std::string>& args);

}  // namespace kiv
