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

// What the update finds at start, before it asks for a release.
struct UpdateStartCheck {
  // The package system holds the program's package part-way: no install can
  // work until it is finished, so no update is offered.
  bool blocked = false;
  // What is left and the commands that finish it, to tell the user; none
  // when an earlier start told the same already.
  std::optional<std::string> advice;
};

// Removes what earlier runs left behind: the temporary folders of updates
// whose runs ended before they could remove them (those of an install still
// running stay), and the kept packages of versions at or below the
// installed one. Then asks the package database how it holds the program's
// package.
UpdateStartCheck update_start_check(const UpdateClient& client);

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
//   into. Once begun, the install goes on to its end and removes the folder
//   even when this program ends meanwhile. Where its failure would be
//   mended by installing the package by hand, the package is kept; where
//   the package system must be finished first, the text says so; in both
//   it ends with the commands to type.
// A failure leaves no other files and runs no clean-up.
Result<std::optional<std::string>> update_install(const UpdateRelease& release,
                                                  std::span<const std::uint8_t> package,
                                                  const InstallSteps& steps = {});

// The program's installer start: the desktop's default application for the
// file, started as its desktop entry says with the file and the arguments.
Result<void> installer_start_default(const InstallerStart& start);
// The program's run of a package tool in a fixed environment of the
// program's own, with its messages in English so that their lines can be
// read. A start with a folder of its own runs under a shell that outlives
// the program: pkexec ends what it runs when its caller ends.
Result<platform::Finished> package_tool_run_default(const InstallerStart& start,
                                                    const platform::OutputHook& on_output);
bool program_found_default(const std::string& program);
// The program's exit after the installer started: status 0 at once.
void installer_exit_default();

}  // namespace kiv
