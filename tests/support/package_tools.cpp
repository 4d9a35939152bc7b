/*
 * Stands in for the Debian package tools. The hooks send every package-tool run to run() and
 * report each program as present, except pkexec when pkexec_found is false. run() first records
 * the command line and the folder to remove under the mutex. It then answers by the program's full
 * path, from the public fields the test set. The recorded lists and the package the install read
 * are copied out under the same mutex.
 */
#include "support/package_tools.h"

#include <filesystem>

#include "support/temp_dir.h"

namespace kiv::test {

UpdateHooks FakePackageTools::hooks(UpdateHooks base) {
  // The lambdas capture this, so the object must outlive the returned hooks.
  base.run_package_tool = [this](const InstallerStart& start,
                                 const platform::OutputHook& on_output) {
    return run(start, on_output);
  };
  base.program_found = [this](const std::string& program) {
    // Any program other than pkexec counts as found.
    return program != dir + "/pkexec" || pkexec_found;
  };
  return base;
}

std::vector<std::string> FakePackageTools::runs() {
  // Answers a copy, so the caller can read it while runs go on.
  std::lock_guard lock(mutex_);
  return runs_;
}

std::vector<std::string> FakePackageTools::folders_removed_at_end() {
  std::lock_guard lock(mutex_);
  return folders_;
}

std::string FakePackageTools::installed_package() {
  std::lock_guard lock(mutex_);
  return installed_package_;
}

Result<platform::Finished> FakePackageTools::run(const InstallerStart& start,
                                                 const platform::OutputHook& on_output) {
  std::string run = start.file;
  // File "/usr/bin/dpkg" with args {"--print-architecture"} records "/usr/bin/dpkg
  // --print-architecture".
  for (const auto& arg : start.args) run += " " + arg;
  {
    std::lock_guard lock(mutex_);
    runs_.push_back(run);
    folders_.push_back(start.folder_removed_at_end);
  }
  platform::Finished finished;
  if (start.file == dir + "/dpkg-deb") {
    finished.exit_status = fields_status;
    // The fields are written only on success; the error text is passed either way.
    if (fields_status == 0) finished.output = fields;
    finished.error_output = fields_error;
  } else if (start.file == dir + "/dpkg") {
    finished.output = architecture + "\n";
  } else if (start.file == dir + "/dpkg-query") {
    std::lock_guard lock(mutex_);
    finished.exit_status = query_status;
    // Before pkexec ran, installed_before answers when set; after it, installed always does.
    finished.output = install_ran_ || !installed_before ? installed : *installed_before;
  } else if (start.file == dir + "/pkexec") {
    // The last argument is taken as the package file. It is read when the install runs, so the
    // test sees whether the file still existed then.
    const std::string& file = start.args.back();
    {
      std::lock_guard lock(mutex_);
      installed_package_ = std::filesystem::exists(file) ? read_file(file) : "<missing>";
      install_ran_ = true;
    }
    // Each piece goes to on_output on its own, as it would arrive, and is also joined into the
    // final output.
    for (const auto& piece : install_output) {
      if (on_output) on_output(platform::OutputStream::kOutput, piece);
      finished.output += piece;
    }
    if (on_output && !install_error.empty()) {
      on_output(platform::OutputStream::kError, install_error);
    }
    finished.error_output = install_error;
    finished.exit_status = install_status;
  } else {
    // Any program outside these four fails the run.
    return fail("no such package tool: " + start.file);
  }
  return finished;
}

}  // namespace kiv::test
