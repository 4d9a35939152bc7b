#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "update/update_client.h"

namespace kiv {

// What the install step tells the task while it works; members may be empty.
struct InstallSteps {
  // The package passed its checks; its installer starts now.
  std::function<void()> installing;
  // The package tools wait for another package tool to finish (true), or go
  // on (false).
  std::function<void(bool)> waiting_for_lock;
  // The install is failing with the package system left part-way, so the
  // program's files may have changed already; the failure says how to
  // finish.
  std::function<void()> unfinished;
};

// Fails, before anything is downloaded, when the update cannot be installed
// on this computer: a copy that a Debian package installed gets packages,
// which it installs through pkexec.
Result<void> update_install_ready(const UpdateClient& client);

// Removes the package kept for installing by hand once the package database
// shows it installed.
void update_kept_package_tidy(const UpdateClient& client);

// Recognises the package (ZIP archive, NSIS executable, MSI package or Debian
// package) and puts it under the user's temporary folder.
// - A Windows installer: runs the clean-up hook and starts the installer; a
//   started installer ends the process with status 0, and only an exit hook
//   that returns makes this answer (none: restart this executable).
// - A Debian package: checks that it is this program's package at the
//   announced version for this computer, installs it through the package
//   tools with the user's consent, waits, and checks the installed version;
//   then removes the folder and any package kept before, runs the clean-up
//   hook and answers the program file the package installed, to restart
//   into. Where its failure would be mended by installing the package by
//   hand, the package is kept and the text says where and how.
// A failure leaves no other files and runs no clean-up.
Result<std::optional<std::string>> update_install(const UpdateRelease& release,
                                                  std::span<const std::uint8_t> package,
                                                  const InstallSteps& steps = {});

// The program's installer start: the desktop's default application for the
// file, started as its desktop entry says with the file and the arguments.
Result<void> installer_start_default(const InstallerStart& start);
// The program's run of a package tool in a fixed environment of the
// program's own, with its messages in English so that their lines can be
// read.
Result<platform::Finished> package_tool_run_default(const InstallerStart& start,
                                                    const platform::OutputHook& on_output);
bool program_found_default(const std::string& name);
// The program's exit after the installer started: status 0 at once.
void installer_exit_default();

}  // namespace kiv
