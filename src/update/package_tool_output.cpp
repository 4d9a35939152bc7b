#include "update/package_tool_output.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace kiv {
namespace {

constexpr std::string_view kWaitingForLock = "Waiting for cache lock: ";
// Long enough to tell a waiting line from any other.
constexpr std::size_t kLineStartKept = 64;

// pkexec answers a wrong password, a cancelled prompt and an account that
// the system's rules refuse without asking in the same words.
constexpr const char* kNotAuthorised =
    "The update was not authorised: the password was not accepted, the request was cancelled, or "
    "this account is not allowed to install software.";
constexpr const char* kNoAgent =
    "No authentication agent is running to ask for your password, so the update could not be "
    "authorised. Desktops start one when you log in.";
constexpr const char* kNoPolkit =
    "The system's permission service (polkit) is not running or cannot be reached, so the update "
    "could not be authorised.";
constexpr const char* kLockHeld =
    "Another package tool is using the package system. Let it finish first.";
constexpr const char* kDamaged = "The downloaded package is damaged.";
constexpr const char* kScriptFailed = "The package's installation script failed.";
constexpr const char* kNotInstallable =
    "The update cannot be installed together with the packages on this computer.";
constexpr const char* kToolsFailed = "The package tools could not install the update.";
constexpr const char* kInterrupted =
    "The package system was stopped in the middle of an earlier change, and nothing can be "
    "installed until that change is finished.";

// The lines of a tool's output without trailing blanks; apt ends progress
// lines with carriage returns, which end a line here too.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = std::min(text.find_first_of("\r\n"), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::string_view without_indent(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return line;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::string with_line(const char* sentence, std::string_view line) {
  return std::string(sentence) + "\n" + std::string(line);
}

// apt's error lines, without their "E: ".
std::vector<std::string_view> errors_of(const std::vector<std::string_view>& lines) {
  std::vector<std::string_view> errors;
  for (std::string_view line : lines) {
    if (line.starts_with("E: ")) errors.push_back(line.substr(3));
  }
  return errors;
}

std::optional<std::string_view> line_starting(const std::vector<std::string_view>& lines,
                                              std::string_view start) {
  for (std::string_view line : lines) {
    if (line.starts_with(start)) return line;
  }
  return std::nullopt;
}

// Words by which apt and dpkg say that a package file cannot be read.
bool names_damage(std::string_view line) {
  constexpr std::array kDamage = {"Invalid archive member header",
                                  "Could not read meta data",
                                  "not a Debian format archive",
                                  "unexpected end of file",
                                  "corrupt",
                                  "Error reading"};
  return std::any_of(kDamage.begin(), kDamage.end(),
                     [line](const char* word) { return contains(line, word); });
}

bool names_lock(std::string_view line) {
  return contains(line, "Could not get lock") || contains(line, "Unable to acquire the dpkg") ||
         contains(line, "Unable to lock");
}

// A line of GLib's own log ("** (process:N): WARNING **: …", "(pkexec:N):
// GLib-GIO-CRITICAL **: …") or one that passes on a D-Bus error's raw name:
// diagnostics for developers, never the cause to show.
bool diagnostic(std::string_view line) {
  const bool glib_log = (line.starts_with("** (") || line.starts_with("(")) && contains(line, " **: ");
  return glib_log || contains(line, "GDBus.Error:");
}

// The permission prompt's own answers; none when it ran the package tools.
std::optional<PackageInstallFailure> prompt_failure(int exit_status,
                                                    const std::vector<std::string_view>& errors) {
  constexpr int kDismissed = 126;
  constexpr int kRefused = 127;
  if (exit_status == kDismissed) return PackageInstallFailure{kNotAuthorised};
  if (exit_status != kRefused) return std::nullopt;
  if (line_starting(errors, "Error executing command as another user:")) {
    return PackageInstallFailure{kNotAuthorised};
  }
  if (auto line = line_starting(errors, "Error creating textual authentication agent:")) {
    return PackageInstallFailure{with_line(kNoAgent, *line), true};
  }
  // No system bus at all.
  if (auto line = line_starting(errors, "Error getting authority:")) {
    return PackageInstallFailure{with_line(kNoPolkit, *line), true};
  }
  // A system bus without polkit on it: pkexec's line holds nothing but the
  // D-Bus error.
  if (line_starting(errors, "Error checking for authorization ")) {
    return PackageInstallFailure{kNoPolkit, true};
  }
  return std::nullopt;
}

std::string held_failure(const std::string& package) {
  return "The update cannot be installed while " + package +
         " is held at its installed version. To release the hold, run this in a terminal:\n"
         "sudo apt-mark unhold " +
         package;
}

// "The following packages have unmet dependencies:" and the relation lines
// after it (" kiv-pdf : Depends: NAME (>= 9) but it is not installable").
std::optional<std::string> relation_failure(const std::vector<std::string_view>& lines) {
  auto at = std::find_if(lines.begin(), lines.end(), [](std::string_view line) {
    return line.starts_with("The following packages have unmet dependencies");
  });
  if (at == lines.end()) return std::nullopt;
  for (++at; at != lines.end(); ++at) {
    const std::string_view line = without_indent(*at);
    if (!contains(line, ": ")) break;
    for (std::string_view relation : {"Depends: ", "PreDepends: ", "Pre-Depends: "}) {
      const auto found = line.find(relation);
      if (found == std::string_view::npos) continue;
      std::string_view needed = line.substr(found + relation.size());
      needed = needed.substr(0, needed.find(" but "));
      return "The update needs " + std::string(needed) + ", which cannot be installed.\n" +
             std::string(line);
    }
    return with_line(kNotInstallable, line);
  }
  return std::nullopt;
}

// dpkg's "dpkg: error processing …" and what came before and after it: a
// failing maintainer script's own message comes just before, dpkg's reason
// just after.
std::optional<std::string> dpkg_failure(const std::vector<std::string_view>& lines) {
  const auto at = std::find_if(lines.begin(), lines.end(), [](std::string_view line) {
    return line.starts_with("dpkg: error processing ");
  });
  if (at == lines.end()) return std::nullopt;
  const std::string_view reason = at + 1 != lines.end() ? without_indent(*(at + 1)) : *at;
  if (!contains(reason, "script subprocess returned error")) {
    return with_line(names_damage(reason) ? kDamaged : kToolsFailed, reason);
  }
  constexpr std::array kProgress = {"Preparing to unpack ",
                                    "Unpacking ",
                                    "Setting up ",
                                    "Selecting previously unselected ",
                                    "(Reading database",
                                    "Processing triggers ",
                                    "Removing ",
                                    "dpkg: "};
  for (auto before = at; before != lines.begin();) {
    --before;
    const std::string_view line = *before;
    const bool progress =
        std::any_of(kProgress.begin(), kProgress.end(),
                    [line](const char* start) { return line.starts_with(start); });
    if (progress) break;
    return with_line(kScriptFailed, line);
  }
  return with_line(kScriptFailed, reason);
}

// The package tools' own failure: the line of apt or dpkg that names the
// cause, under a sentence that says what it means.
std::string tools_failure(int exit_status, const std::vector<std::string_view>& out,
                          const std::vector<std::string_view>& err, long lock_wait_seconds,
                          const std::string& package) {
  const auto errors = errors_of(err);
  const auto lock = std::find_if(errors.begin(), errors.end(), names_lock);
  if (lock != errors.end()) {
    std::optional<std::string_view> waited;
    for (std::string_view line : out) {
      if (line.starts_with(kWaitingForLock)) waited = line.substr(kWaitingForLock.size());
    }
    if (!waited) return with_line(kLockHeld, *lock);
    std::string_view holder = *waited;
    while (holder.ends_with('.')) holder.remove_suffix(1);
    return "Another package tool is still using the package system after " +
           std::to_string(lock_wait_seconds) + " seconds of waiting. Let it finish first.\n" +
           std::string(holder);
  }
  if (line_starting(errors, "Held packages were changed")) return held_failure(package);
  if (auto relation = relation_failure(out)) return *relation;
  if (auto dpkg = dpkg_failure(out)) return *dpkg;
  if (auto dpkg = dpkg_failure(err)) return *dpkg;
  if (!errors.empty())
    return with_line(names_damage(errors.front()) ? kDamaged : kToolsFailed, errors.front());
  // Without apt's marks, the first line that is no warning, note or
  // diagnostic.
  for (std::string_view line : err) {
    if (line.starts_with("W: ") || line.starts_with("N: ") || line.starts_with("debconf: ") ||
        diagnostic(line)) {
      continue;
    }
    return with_line(kToolsFailed, line);
  }
  if (!out.empty()) return with_line(kToolsFailed, out.back());
  return "The package tools ended with status " + std::to_string(exit_status) + ".";
}

}  // namespace

void LockWaitWatch::on_output(std::string_view piece) {
  for (char c : piece) {
    if (c == '\n' || c == '\r') {
      if (!line_.empty()) last_line_ = std::move(line_);
      line_.clear();
    } else if (line_.size() < kLineStartKept) {
      line_ += c;
    }
  }
  // A line still shorter than the waiting text decides nothing yet.
  const std::string_view line = line_.empty() ? last_line_ : line_;
  bool waiting = waiting_;
  if (line.starts_with(kWaitingForLock)) {
    waiting = true;
  } else if (!kWaitingForLock.starts_with(line)) {
    waiting = false;
  }
  if (waiting != waiting_) {
    waiting_ = waiting;
    if (changed_) changed_(waiting);
  }
}

PackageInstallFailure package_install_failure(int exit_status, std::string_view output,
                                              std::string_view error_output,
                                              long lock_wait_seconds, const std::string& package) {
  const auto out = lines_of(output);
  const auto err = lines_of(error_output);
  if (auto prompt = prompt_failure(exit_status, err)) return *prompt;
  // apt's own line names the command too, and it is the first of the
  // advice that the failure ends with.
  if (line_starting(errors_of(err), "dpkg was interrupted")) return {kInterrupted, true, true};
  return {tools_failure(exit_status, out, err, lock_wait_seconds, package)};
}

std::string package_tool_missing(const std::string& program) {
  if (program == "pkexec" || program.ends_with("/pkexec")) {
    return "The update needs pkexec to ask for your permission, and pkexec is not installed. "
           "Install the package pkexec to get updates.";
  }
  return "The update needs " + program + ", which is not installed.";
}

}  // namespace kiv
