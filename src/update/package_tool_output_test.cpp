/*
 * Checks the failure texts that package_install_failure builds from a status and the two output
 * streams, and the moments at which LockWaitWatch reports apt's lock wait as output arrives piece
 * by piece. The first test runs a table of tool output through package_install_failure with a
 * 120-second wait and the package name kiv-pdf, then compares the text and the by_hand flag. The
 * second test feeds each case's pieces to one watch in turn. After every piece it checks whether
 * the callback fired, and with which value. The constants above the tests hold tool lines that
 * several cases share.
 */
#include "update/package_tool_output.h"

#include <gtest/gtest.h>

#include <vector>

namespace kiv {
namespace {

// The tools' own words, as pkexec 122 and apt 2.6 write them.
const std::string kNoAgent =
    "Error creating textual authentication agent: Error opening current controlling terminal for "
    "the process (`/dev/tty'): No such device or address";
const std::string kNoPolkit =
    "Error getting authority: Error initializing authority: Could not connect: No such file or "
    "directory";
// pkexec's words for a polkit that does not answer on a running system bus,
// after GLib's own warning.
const std::string kPolkitAbsent =
    "** (process:5110): WARNING **: 20:57:47.926: Error enumerating actions: "
    "GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The name org.freedesktop.PolicyKit1 "
    "was not provided by any .service files\n"
    "Error checking for authorization org.freedesktop.policykit.exec: "
    "GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The name org.freedesktop.PolicyKit1 "
    "was not provided by any .service files\n";
// pkexec's reply for a refused request. The table expects it to give the same kNotAuthorised
// sentence as status 126 with no output at all, with no tool line beneath it.
const std::string kRefused =
    "Error executing command as another user: Not authorized\n\nThis incident has been "
    "reported.\n";
const std::string kNotAuthorised =
    "The update was not authorised: the password was not accepted, the request was cancelled, or "
    "this account is not allowed to install software.";
// In "polkit not on the running bus" this sentence stands alone. In "no system bus" it has
// kNoPolkit beneath it. The table expects the GLib warning lines of kPolkitAbsent never to be
// quoted, as the "GLib's warnings are no cause" case also shows.
const std::string kNoPolkitText =
    "The system's permission service (polkit) is not running or cannot be reached, so the update "
    "could not be authorised.";
// One of the lines apt repeats while it waits; the cases add the newline themselves. The expected
// failure text quotes it from "Could not get lock" up to, but not including, the trailing dots.
const std::string kWaiting =
    "Waiting for cache lock: Could not get lock /var/lib/dpkg/lock-frontend. It is held by "
    "process 24954 (unattended-upgr)...";
// Prefixed to the apt cases' output so that they show these lines are passed over when the cause
// is looked for.
const std::string kAptStart = "Reading package lists...\nBuilding dependency tree...\n";

// Each expected text is one of the program's sentences joined by a newline to the tool line that
// names the cause. Any "E: " prefix, leading blanks and carriage returns are dropped from that
// line. With no such line, as for "killed" or "only GLib's warnings", the expected text is the
// status sentence alone.
TEST(PackageToolOutput, TheLineThatNamesTheCause) {
  struct Case {
    const char* name;
    // 126 and 127 appear with the permission prompt's cases, 100 with apt's, and 1 and 137 with
    // the fallbacks.
    int status;
    // Standard output. In the apt cases it carries the dependency lists, dpkg's script errors and
    // the lock-wait lines that the expected texts quote.
    std::string output;
    // Standard error, which carries the E:, W:, N: and debconf lines and pkexec's messages. In "no
    // error line" the W: line is passed over and the last other line, "something else", is
    // expected. With standard error empty, as in "only output", the last output line is expected
    // instead.
    std::string error;
    // For "held package" the name comes from the indented line under apt's held-packages heading
    // and fills the unhold command. For "unmet dependency" the cause comes from the first Depends
    // line, libkiv-render (>= 9), not from the second.
    std::string reason;
    bool by_hand = false;  // installing the package in a terminal would do what failed
  } cases[] = {
      {"prompt dismissed", 126, "", "", kNotAuthorised},
      // pkexec says the same for a wrong password, a cancelled prompt and an
      // account that the system's rules refuse without asking.
      {"wrong password, cancelled, or refused by the rules", 127, "", kRefused, kNotAuthorised},
      {"no authentication agent", 127, "", kNoAgent + "\n",
       "No authentication agent is running to ask for your password, so the update could not be "
       "authorised. Desktops start one when you log in.\n" +
           kNoAgent,
       true},
      {"no system bus", 127, "", kNoPolkit + "\n", kNoPolkitText + "\n" + kNoPolkit, true},
      {"polkit not on the running bus", 127, "", kPolkitAbsent, kNoPolkitText, true},
      {"the caller's shell refused", 127, "",
       "The value for the SHELL variable was not found in the /etc/shells file\n\nThis incident "
       "has been reported.\n",
       "The package tools could not install the update.\nThe value for the SHELL variable was not "
       "found in the /etc/shells file"},
      {"GLib's warnings are no cause", 127, "",
       "** (process:77): WARNING **: 20:57:47.926: something\n"
       "(pkexec:77): GLib-GIO-CRITICAL **: 20:57:47.927: g_something: assertion failed\n"
       "Cannot run program /usr/bin/apt-get: Permission denied\n",
       "The package tools could not install the update.\nCannot run program /usr/bin/apt-get: "
       "Permission denied"},
      {"only GLib's warnings", 127, "", "** (process:77): WARNING **: 20:57:47.926: something\n",
       "The package tools ended with status 127."},
      {"the prompt cannot run apt", 127, "",
       "Cannot run program /usr/bin/apt-get: No such file or directory\n",
       "The package tools could not install the update.\nCannot run program /usr/bin/apt-get: No "
       "such file or directory"},
      {"unmet dependency", 100,
       kAptStart +
           "Some packages could not be installed. This may mean that you have\nrequested an "
           "impossible situation.\n\nThe following packages have unmet dependencies:\n"
           " kiv-pdf : Depends: libkiv-render (>= 9) but it is not installable\n"
           "           Depends: libother but it is not going to be installed\n",
       "E: Unable to correct problems, you have held broken packages.\n",
       "The update needs libkiv-render (>= 9), which cannot be installed.\nkiv-pdf : Depends: "
       "libkiv-render (>= 9) but it is not installable"},
      {"conflict", 100,
       kAptStart + "The following packages have unmet dependencies:\n"
                   " kiv-pdf : Breaks: kiv-velmar (< 2) but 1.0 is to be installed\n",
       "E: Unable to correct problems, you have held broken packages.\n",
       "The update cannot be installed together with the packages on this computer.\nkiv-pdf : "
       "Breaks: kiv-velmar (< 2) but 1.0 is to be installed"},
      {"truncated package", 100, "Reading package lists...\n",
       "E: Invalid archive member header\nE: Could not read meta data from /tmp/k/KIV "
       "PDF-1.3.0.deb\n"
       "E: The package lists or status file could not be parsed or opened.\n",
       "The downloaded package is damaged.\nInvalid archive member header"},
      {"failing script with a message", 100,
       kAptStart + "Preparing to unpack .../KIV PDF-1.3.0.deb ...\r\n"
                   "kiv-pdf: this computer has no frobnicator; install one first\r\n"
                   "dpkg: error processing archive /tmp/k/KIV PDF-1.3.0.deb (--unpack):\r\n"
                   " new kiv-pdf package pre-installation script subprocess returned error exit "
                   "status 1\r\n"
                   "Errors were encountered while processing:\r\n /tmp/k/KIV PDF-1.3.0.deb\r\n",
       "debconf: delaying package configuration, since apt-utils is not installed\n"
       "E: Sub-process /usr/bin/dpkg returned an error code (1)\n",
       "The package's installation script failed.\nkiv-pdf: this computer has no frobnicator; "
       "install one first"},
      {"failing script without a message", 100,
       kAptStart + "Setting up kiv-pdf (1.3.0) ...\n"
                   "dpkg: error processing package kiv-pdf (--configure):\n"
                   " installed kiv-pdf package post-installation script subprocess returned error "
                   "exit status 3\n",
       "E: Sub-process /usr/bin/dpkg returned an error code (1)\n",
       "The package's installation script failed.\ninstalled kiv-pdf package post-installation "
       "script subprocess returned error exit status 3"},
      {"a file of another package", 100,
       kAptStart +
           "Unpacking kiv-pdf (1.3.0) ...\n"
           "dpkg: error processing archive /tmp/k/x.deb (--unpack):\n"
           " trying to overwrite '/usr/bin/kiv-pdf', which is also in package kiv-old 1.0\n",
       "E: Sub-process /usr/bin/dpkg returned an error code (1)\n",
       "The package tools could not install the update.\ntrying to overwrite '/usr/bin/kiv-pdf', "
       "which is also in package kiv-old 1.0"},
      {"lock held after the wait", 100, kWaiting + "\n" + kWaiting + "\n",
       "E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), is another "
       "process using it?\n",
       "Another package tool is still using the package system after 120 seconds of waiting. Let "
       "it finish first.\nCould not get lock /var/lib/dpkg/lock-frontend. It is held by process "
       "24954 (unattended-upgr)"},
      {"the lock changed hands while waiting", 100,
       "Waiting for cache lock: Could not get lock /var/lib/dpkg/lock-frontend. It is held by "
       "process 7 (apt)...\n" +
           kWaiting + "\n",
       "E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), is another "
       "process using it?\n",
       "Another package tool is still using the package system after 120 seconds of waiting. Let "
       "it finish first.\nCould not get lock /var/lib/dpkg/lock-frontend. It is held by process "
       "24954 (unattended-upgr)"},
      {"lock held, no wait", 100, "",
       "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 7 (apt)\n"
       "N: Be aware that removing the lock file is not a solution and may break your system.\n"
       "E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), is another "
       "process using it?\n",
       "Another package tool is using the package system. Let it finish first.\nCould not get lock "
       "/var/lib/dpkg/lock-frontend. It is held by process 7 (apt)"},
      {"downgrade", 100, kAptStart,
       "W: a warning\nE: Packages were downgraded and -y was used without --allow-downgrades.\n",
       "The package tools could not install the update.\nPackages were downgraded and -y was used "
       "without --allow-downgrades."},
      {"held package", 100,
       kAptStart + "The following held packages will be changed:\n  kiv-pdf\n"
                   "The following packages will be upgraded:\n  kiv-pdf\n",
       "E: Held packages were changed and -y was used without --allow-change-held-packages.\n",
       "The update cannot be installed while kiv-pdf is held at its installed version. To release "
       "the hold, run this in a terminal:\nsudo apt-mark unhold kiv-pdf"},
      {"a list heading without its list", 100,
       kAptStart + "The following packages have unmet dependencies:\nSomething else entirely\n"
                   " kiv-pdf : Depends: libkiv-render (>= 9) but it is not installable\n",
       "E: Unable to correct problems, you have held broken packages.\n",
       "The package tools could not install the update.\nUnable to correct problems, you have held "
       "broken packages."},
      {"a debconf note before the cause", 1, "",
       "debconf: delaying package configuration, since apt-utils is not installed\n"
       "something else\n",
       "The package tools could not install the update.\nsomething else"},
      {"no error line", 1, "last words\n", "W: only a warning\nsomething else\n",
       "The package tools could not install the update.\nsomething else"},
      {"only output", 1, "first\nlast words\n", "",
       "The package tools could not install the update.\nlast words"},
      {"killed", 137, "", "", "The package tools ended with status 137."},
  };
  // Every case runs with a 120-second wait, which is where "after 120 seconds of waiting" comes
  // from in the two cases whose output holds waiting lines. "lock held, no wait" has no waiting
  // lines, and its text leaves the duration out.
  for (const auto& c : cases) {
    // In "the lock changed hands while waiting" the two waiting lines name processes 7 and 24954,
    // and the expected text quotes the later one.
    const auto failure = package_install_failure(c.status, c.output, c.error, 120, "kiv-pdf");
    // The case name goes into each message so that a failing row can be found in the table.
    EXPECT_EQ(failure.text, c.reason) << c.name;
    // Only the no-agent and the two polkit cases expect by_hand. Every other row keeps the Case
    // default, false.
    EXPECT_EQ(failure.by_hand, c.by_hand) << c.name;
  }
}

// told has one entry per piece. An empty entry means the callback must not fire while that piece
// is handled, so reporting an unchanged state again would fail, as in the second piece of "waits,
// then works".
TEST(PackageToolOutput, WaitingForTheLockIsToldAsItComes) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::string> told;  // after each piece: what was told, if anything
  } cases[] = {
      {"waits, then works",
       {kWaiting, "\n" + kWaiting, "\n" + kWaiting + "\nReading package lists...", "\n"},
       {"waiting", "", "going on", ""}},
      {"the line arrives in bits",
       {"Wait", "ing for cache", " lock: Could not", " get lock", "\nRead", "ing"},
       {"", "", "waiting", "", "going on", ""}},
      {"never waits", {kAptStart, "Get:1 /tmp/k.deb kiv-pdf 1.3.0\n"}, {"", ""}},
      {"a line that only starts alike", {"Wait", "ed long enough\n"}, {"", ""}},
      {"already waiting, the next waiting line arrives in bits",
       {kWaiting + "\n", "Wait", "ing for cache lock: Could not", " get lock\n", "Reading"},
       {"waiting", "", "", "", "going on"}},
      {"several lines in one piece: the last decides",
       {"Reading package lists...\n" + kWaiting + "\n", kWaiting + "\nReading package lists...\n"},
       {"waiting", "going on"}},
      {"carriage returns end lines too",
       {kWaiting + "\r", "(Reading database ... 5%\r"},
       {"waiting", "going on"}},
  };
  // The wait is expected to start once the unfinished line reaches "Waiting for cache lock:",
  // which happens in the third piece of "the line arrives in bits". It is expected to end once a
  // new line that no longer begins alike has text, such as "Read". A line like "Waited long
  // enough" changes nothing.
  for (const auto& c : cases) {
    std::string told;
    // Each case gets a fresh watch, so no waiting state carries over between cases. The lambda
    // captures told by reference and overwrites it on each call.
    LockWaitWatch watch([&told](bool waiting) { told = waiting ? "waiting" : "going on"; });
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      // Clearing before each piece means the check sees only what this piece caused.
      told.clear();
      watch.on_output(c.pieces[i]);
      // In "several lines in one piece" the first piece ends with a whole waiting line and gives
      // "waiting"; the second ends with a reading line and gives "going on". In "carriage returns
      // end lines too" a '\r' closes each line just as '\n' would.
      EXPECT_EQ(told, c.told[i]) << c.name << ", piece " << i;
    }
  }
}

}  // namespace
}  // namespace kiv
