#include "update/deb_install.h"

#include "update/deb_fields.h"
#include "update/installer_command.h"
#include "update/package_tool_output.h"

namespace kiv {
namespace {

std::string first_line(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line;
}

// A tool that only reads, run to its end: its standard output, or a failure
// that starts with `sentence` and gives the tool's first error line.
Result<std::string> read_with(const UpdateClient& client, const InstallerStart& start,
                              const std::string& sentence) {
  auto ran = client.hooks.run_package_tool(start, {});
  if (!ran) return std::unexpected(ran.error());
  if (ran->exit_status == 0) return std::move(ran->output);
  std::string line = first_line(ran->error_output);
  if (line.empty()) line = start.file + " ended with status " + std::to_string(ran->exit_status);
  return fail(sentence + "\n" + line);
}

}  // namespace

Result<void> deb_install(const UpdateRelease& release, const std::string& path,
                         const InstallSteps& steps) {
  const UpdateClient& client = *release.client;
  const UpdateSettings& settings = client.settings;

  auto fields =
      read_with(client, {"dpkg-deb", {"--field", path, "Package", "Version", "Architecture"}},
                "The downloaded package is damaged.");
  if (!fields) return std::unexpected(fields.error());
  auto arch = read_with(client, {"dpkg", {"--print-architecture"}},
                        "The package tools do not say which architecture this computer has.");
  if (!arch) return std::unexpected(arch.error());
  const std::string architecture = first_line(*arch);
  if (auto checked = deb_fields_check(deb_fields_parse(*fields), settings.deb_package,
                                      release.version, architecture);
      !checked) {
    return checked;
  }
  if (!client.hooks.program_found("pkexec")) return fail(package_tool_missing("pkexec"));

  if (steps.installing) steps.installing();
  LockWaitWatch lock_wait([&steps](bool waiting) {
    if (steps.waiting_for_lock) steps.waiting_for_lock(waiting);
  });
  auto installed = client.hooks.run_package_tool(
      deb_installer_start(path, settings.package_lock_wait_seconds),
      [&lock_wait](platform::OutputStream stream, std::string_view piece) {
        if (stream == platform::OutputStream::kOutput) lock_wait.on_output(piece);
      });
  if (!installed) return std::unexpected(installed.error());
  if (installed->exit_status != 0) {
    return fail(package_install_failure(installed->exit_status, installed->output,
                                        installed->error_output,
                                        settings.package_lock_wait_seconds));
  }

  // apt ends with status 0 without installing anything when the same
  // version is installed already, so only the package database tells.
  auto queried = client.hooks.run_package_tool(
      {"dpkg-query", {"--show", "--showformat=${Status}\\n${Version}\\n", settings.deb_package}},
      {});
  if (!queried) return std::unexpected(queried.error());
  const std::string expected = debian_version(release.version);
  const std::string& answer = queried->output;
  const auto newline = answer.find('\n');
  const std::string status = first_line(answer);
  const std::string version =
      newline == std::string::npos ? std::string() : first_line(answer.substr(newline + 1));
  if (queried->exit_status != 0 || status != "install ok installed") {
    return fail("The package tools ended without an error, but " + settings.deb_package +
                " is not installed.");
  }
  if (version != expected) {
    return fail("The package tools ended without an error, but " + settings.deb_package + " " +
                version + " is installed, not " + expected + ".");
  }
  return {};
}

}  // namespace kiv
