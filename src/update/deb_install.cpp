/*
 * Checks a downloaded Debian package and installs it as the announced update, then confirms what
 * the package database records. read_with runs tools that only read; on a non-zero exit it gives a
 * sentence plus the tool's first error line. deb_install runs its checks in a fixed order (control
 * fields, this computer's architecture, pkexec present), so nothing is started when one fails. It
 * then runs the installer, passing its standard output to a lock-wait watch. Afterwards it always
 * asks dpkg-query for the status and version.
 */
#include "update/deb_install.h"

#include "update/deb_fields.h"
#include "update/installer_command.h"
#include "update/package_tool_output.h"

namespace kiv {
namespace {

// Keeps the text up to the first newline, or all of it when there is none, then trims trailing
// blanks and carriage returns: "amd64 \r\n" gives "amd64".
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
  // A tool that fails without an error line still gets a line, built from the program's path and
  // its exit status.
  if (line.empty()) line = start.file + " ended with status " + std::to_string(ran->exit_status);
  return fail(sentence + "\n" + line);
}

std::unexpected<DebInstallFailure> failed(std::string text) {
  return std::unexpected(DebInstallFailure{std::move(text)});
}

}  // namespace

Result<std::optional<DebPackageState>> deb_package_state(const UpdateClient& client) {
  auto queried = client.hooks.run_package_tool(
      {package_tool(client.settings, "dpkg-query"),
       {"--show", "--showformat=${Status}\\n${Version}\\n", client.settings.deb_package}},
      {});
  if (!queried) return std::unexpected(queried.error());
  // A non-zero status is taken as the package being unknown to the database, not as a failure.
  if (queried->exit_status != 0) return std::nullopt;
  const std::string& answer = queried->output;
  const auto newline = answer.find('\n');
  // For "install ok installed\n1.3.0\n" the status is "install ok installed" and the version
  // "1.3.0"; without a second line the version stays empty.
  DebPackageState state{first_line(answer), ""};
  if (newline != std::string::npos) state.version = first_line(answer.substr(newline + 1));
  return state;
}

std::expected<void, DebInstallFailure> deb_install(const UpdateRelease& release,
                                                   const InstallerFile& written,
                                                   const InstallSteps& steps) {
  const UpdateClient& client = *release.client;
  const UpdateSettings& settings = client.settings;
  const std::string& path = written.path;

  auto fields = read_with(client,
                          {package_tool(settings, "dpkg-deb"),
                           {"--field", path, "Package", "Version", "Architecture"}},
                          "The downloaded package is damaged.");
  if (!fields) return failed(fields.error().text());
  auto arch = read_with(client, {package_tool(settings, "dpkg"), {"--print-architecture"}},
                        "The package tools do not say which architecture this computer has.");
  if (!arch) return failed(arch.error().text());
  const std::string architecture = first_line(*arch);
  if (auto checked = deb_fields_check(deb_fields_parse(*fields), settings.deb_package,
                                      release.version, architecture);
      !checked) {
    return failed(checked.error().text());
  }
  const std::string pkexec = package_tool(settings, "pkexec");
  // Looked for before the installing step is announced, so a missing pkexec fails with nothing
  // started.
  if (!client.hooks.program_found(pkexec)) return failed(package_tool_missing(pkexec));

  if (steps.installing) steps.installing();
  LockWaitWatch lock_wait([&steps](bool waiting) {
    if (steps.waiting_for_lock) steps.waiting_for_lock(waiting);
  });
  auto installed = client.hooks.run_package_tool(
      deb_installer_start(settings.package_tools_dir, path, written.folder,
                          settings.package_lock_wait_seconds),
      [&lock_wait](platform::OutputStream stream, std::string_view piece) {
        // Only standard output is watched for the lock wait; the error output is kept for
        // package_install_failure.
        if (stream == platform::OutputStream::kOutput) lock_wait.on_output(piece);
      });
  if (!installed) return failed(installed.error().text());
  // Queried before the exit status is looked at because both outcomes need it. A query that itself
  // fails only matters on the success path.
  auto state = deb_package_state(client);
  if (installed->exit_status != 0) {
    const auto cause =
        package_install_failure(installed->exit_status, installed->output, installed->error_output,
                                settings.package_lock_wait_seconds, settings.deb_package);
    DebInstallFailure failure{cause.text, cause.by_hand, cause.interrupted, std::nullopt};
    // Whatever stopped this run, a package left part-way blocks every later
    // one until it is finished; only installing it again mends one that is
    // only partly installed.
    if (state && *state) {
      const PartWay way = part_way_of((*state)->status);
      if (way != PartWay::kNone) {
        failure.left = **state;
        // A package that only reinstalling mends always needs the user, whatever the failure said.
        failure.by_hand = failure.by_hand || way == PartWay::kReinstall;
      }
    }
    return std::unexpected(std::move(failure));
  }

  // apt ends with status 0 without installing anything when the same
  // version is installed already, so only the package database tells.
  if (!state) return failed(state.error().text());
  // The database holds the Debian form, so a release "1.3.0-rc.1" must be recorded as
  // "1.3.0~rc.1".
  const std::string expected = debian_version(release.version);
  if (!*state || !deb_installed(**state)) {
    return failed("The package tools ended without an error, but " + settings.deb_package +
                  " is not installed.");
  }
  if ((*state)->version != expected) {
    return failed("The package tools ended without an error, but " + settings.deb_package + " " +
                  (*state)->version + " is installed, not " + expected + ".");
  }
  return {};
}

}  // namespace kiv
