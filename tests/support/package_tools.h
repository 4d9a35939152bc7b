#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "update/update_client.h"

namespace kiv::test {

// The Debian package tools as a test sets them up: each program, found by its
// full path in `dir`, answers with the output the real one writes, from the
// facts given here, and every run is recorded. Safe to use from the update
// task's threads.
class FakePackageTools {
 public:
  std::string dir = "/usr/bin";
  // What `dpkg-deb --field` writes, and its status and error.
  std::string fields = "Package: kiv-pdf\nVersion: 1.3.0\nArchitecture: amd64\n";
  int fields_status = 0;
  std::string fields_error;
  std::string architecture = "amd64";  // dpkg --print-architecture
  // What pkexec running apt-get answers: its standard output in the pieces
  // it arrives in, its standard error, its status.
  std::vector<std::string> install_output = {"Reading package lists...\n"};
  std::string install_error;
  int install_status = 0;
  // What `dpkg-query --show` answers once pkexec ran, and before that when
  // no other answer is given for then.
  std::string installed = "install ok installed\n1.3.0\n";
  std::optional<std::string> installed_before;
  int query_status = 0;
  bool pkexec_found = true;

  // The hooks that reach these tools; the other members are left as given.
  UpdateHooks hooks(UpdateHooks base = {});

  // Each run as "<program> <arguments>", in order.
  std::vector<std::string> runs();
  // The folder each run was to remove when it ended ("" for none), in order.
  std::vector<std::string> folders_removed_at_end();
  // The package file as the install read it ("<missing>" when it was gone).
  std::string installed_package();

 private:
  Result<platform::Finished> run(const InstallerStart& start,
                                 const platform::OutputHook& on_output);

  std::mutex mutex_;
  std::vector<std::string> runs_;
  std::vector<std::string> folders_;
  std::string installed_package_;
  bool install_ran_ = false;
};

}  // namespace kiv::test
