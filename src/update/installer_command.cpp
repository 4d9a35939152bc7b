/*
 * Builds the file and argument list that start each kind of installer as an InstallerStart: an
 * NSIS executable, an MSI package through msiexec, or a Debian package through pkexec and apt-get.
 * The NSIS and MSI starts relaunch the program with its arguments minus its own path, via
 * after_path. The MSI start folds these arguments into a single property string: each argument is
 * first quoted for Windows command-line splitting, then every quote is doubled for msiexec's
 * property syntax.
 */
#include "update/installer_command.h"

namespace kiv {
namespace {

// One argument as a Windows command line splits it back: quoted when empty or
// when it holds a blank or a quote; backslashes are doubled only where they
// come before a quote, including the closing one.
std::string windows_quote(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // A run of n backslashes before a quote becomes 2n+1: for a\"b, one backslash becomes three,
      // giving a\\\"b, which splits back to a\"b.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

// Drops the first element, the program's path; an empty list stays empty.
std::vector<std::string> after_path(const std::vector<std::string>& args) {
  if (args.empty()) return {};
  return {args.begin() + 1, args.end()};
}

}  // namespace

InstallerStart nsis_installer_start(const std::string& installer, const std::string& mode,
                                    const std::vector<std::string>& program_args) {
  InstallerStart start{installer, {}};
  // Any mode other than passive or quiet, such as basicUi, gets no switch and therefore no "/R"
  // either.
  const char* mode_switch = mode == "passive" ? "/P" : mode == "quiet" ? "/S" : nullptr;
  if (mode_switch != nullptr) start.args.push_back(mode_switch);
  start.args.push_back("/UPDATE");
  if (mode_switch != nullptr) start.args.push_back("/R");
  start.args.push_back("/ARGS");
  for (auto& arg : after_path(program_args)) start.args.push_back(std::move(arg));
  return start;
}

InstallerStart deb_installer_start(const std::string& tools_dir, const std::string& package,
                                   const std::string& folder, long lock_wait_seconds) {
  // The third member is the folder that the run removes when it ends.
  return {tools_dir + "/pkexec",
          {tools_dir + "/apt-get", "install", "--yes", "--no-remove", "-o",
           "DPkg::Lock::Timeout=" + std::to_string(lock_wait_seconds), package},
          folder};
}

std::string msi_launch_args_property(const std::vector<std::string>& args) {
  std::string joined;
  for (const auto& arg : args) {
    if (!joined.empty()) joined += ' ';
    joined += windows_quote(arg);
  }
  std::string out = "LAUNCHAPPARGS=\"";
  for (char c : joined) {
    out += c;
    // Doubling runs after the Windows quoting, so msiexec first turns "" back into one quote and
    // the program's own splitting then sees the Windows quoting.
    if (c == '"') out += '"';
  }
  return out + "\"";
}

InstallerStart msi_installer_start(const std::string& package, const std::string& mode,
                                   const std::vector<std::string>& program_args,
                                   const std::optional<std::string>& system_root) {
  InstallerStart start;
  start.file = system_root ? *system_root + "/System32/msiexec.exe" : "msiexec.exe";
  // An unknown mode falls back to "/qb+", the same as basicUi.
  const char* mode_switch = mode == "passive" ? "/passive" : mode == "quiet" ? "/quiet" : "/qb+";
  start.args = {"/i", package, mode_switch, "/promptrestart", "AUTOLAUNCHAPP=True",
                msi_launch_args_property(after_path(program_args))};
  return start;
}

}  // namespace kiv
