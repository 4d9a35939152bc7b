#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kiv {

// Follows apt's standard output as it arrives and tells when apt starts
// waiting for another package tool to let go of the package system's lock
// (true) and when it goes on (false). apt writes "Waiting for cache lock: …"
// once a second while it waits, each time on a line of its own, and only
// then the lines of its work.
class LockWaitWatch {
 public:
  explicit LockWaitWatch(std::function<void(bool)> changed) : changed_(std::move(changed)) {}

  void on_output(std::string_view piece);

 private:
  std::function<void(bool)> changed_;
  std::string line_;       // the start of the line being written
  std::string last_line_;  // the start of the last whole line with text
  bool waiting_ = false;
};

// Why installing through the permission prompt (pkexec) and apt failed.
struct PackageInstallFailure {
  // A sentence in the program's words and, where it helps, the tool's line
  // that names the cause beneath it.
  std::string text;
  // The permission prompt could not ask the user at all, or the package
  // system must be finished first, so installing the package by hand in a
  // terminal would do what failed.
  bool by_hand = false;
  // dpkg was stopped in the middle of an earlier change (of any package),
  // and apt installs nothing until `dpkg --configure -a` has finished it.
  bool interrupted = false;
};

// The failure from the tools' status and their standard output and error.
// `lock_wait_seconds` is how long apt was told to wait for another package
// tool; `package` is the name of the program's Debian package.
PackageInstallFailure package_install_failure(int exit_status, std::string_view output,
                                              std::string_view error_output,
                                              long lock_wait_seconds, const std::string& package);

// The text for a package tool (its path, or its name) that is not installed.
std::string package_tool_missing(const std::string& program);

}  // namespace kiv
