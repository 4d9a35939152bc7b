/*
 * Tests two things. First, how dpkg status strings map to a PartWay and to an installed flag.
 * Second, that finish_advice gives the expected text and commands for each mix of leftover package
 * state, an interrupted dpkg and a kept package file. Each command line after the advice's first
 * line runs through a real /bin/sh in which sudo is a shell function that prints its arguments.
 * The test therefore checks the words a shell would really pass, not only the quoting characters.
 */
#include "update/finish_advice.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "platform/process.h"

namespace kiv {
namespace {

using Words = std::vector<std::string>;

// A kept package in a folder whose name holds what a shell would read
// otherwise: quotes of both kinds, a blank, "$", "`" and "\".
const std::string kKept =
    "/home/ann/Ann's \"data\" $HOME `id` \\ folder/update/KIV PDF-1.3.0.deb";
// The expected words omit "sudo" because the shell function receives only its arguments, never its
// own name.
const Words kConfigure = {"dpkg", "--configure", "-a"};
const Words kInstallKept = {"apt", "install", kKept};

// The command line typed into a real shell, where `sudo` only writes out
// the words it was given, one a line.
Words typed(const std::string& line) {
  // The function is defined in the same script before the typed line, so it shadows any real sudo
  // and nothing runs with privileges; a quoting mistake shows up as different words or a nonzero
  // status.
  const auto ran = platform::run_to_end(
      "/bin/sh", {"sh", "-c", "sudo() { for word; do printf '%s\\n' \"$word\"; done; }\n" + line});
  EXPECT_TRUE(ran);
  // When the shell cannot start, the expectation above fails and an empty list comes back, which
  // cannot equal any nonempty expected command.
  if (!ran) return {};
  EXPECT_EQ(ran->exit_status, 0) << line << ": " << ran->error_output;
  Words words;
  std::istringstream lines(ran->output);
  // Each word was printed with a trailing newline, so getline splits them back; a word that itself
  // held a newline would come back as two.
  for (std::string word; std::getline(lines, word);) words.push_back(word);
  return words;
}

// As the cases show, reinstreq or half-installed means reinstall (reinstreq wins even over
// unpacked), unpacked or half-configured means configure, and the triggers states mean triggers.
// Only the installed state counts as installed, hold included. A status without its third word,
// even an empty one, gives kNone and not installed.
TEST(FinishAdvice, ReadsDpkgsStates) {
  struct Case {
    const char* status;
    PartWay way;
    bool installed;
  } cases[] = {
      {"install ok installed", PartWay::kNone, true},
      {"hold ok installed", PartWay::kNone, true},
      {"deinstall ok config-files", PartWay::kNone, false},
      {"unknown ok not-installed", PartWay::kNone, false},
      {"install reinstreq half-installed", PartWay::kReinstall, false},
      {"install ok half-installed", PartWay::kReinstall, false},
      {"install reinstreq unpacked", PartWay::kReinstall, false},
      {"install ok unpacked", PartWay::kConfigure, false},
      {"install ok half-configured", PartWay::kConfigure, false},
      {"install ok triggers-awaited", PartWay::kTriggers, false},
      {"install ok triggers-pending", PartWay::kTriggers, false},
      {"", PartWay::kNone, false},
      {"install ok", PartWay::kNone, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(part_way_of(c.status), c.way) << c.status;
    // The version is the same in every case, so only the status decides the installed flag.
    EXPECT_EQ(deb_installed({c.status, "1.3.0"}), c.installed) << c.status;
  }
}

// Each state dpkg can leave the package in, with and without a kept
// package: the text, and each command as a shell reads it when typed.
TEST(FinishAdvice, SaysWhatIsLeftAndTheCommandsThatFinishIt) {
  // The expected texts use the first name as the package name and the second in possessive
  // phrases.
  const AdviceNames names{"kiv-pdf", "KIV PDF"};
  const std::string partly =
      "kiv-pdf 1.2.2 is only partly installed, so some of KIV PDF's files may have changed. ";
  // Inside single quotes everything is literal except the quote itself, so the path's apostrophe
  // is written as '\'' (close, escaped quote, reopen); "$", "`", "\" and the double quotes pass
  // through untouched.
  const std::string then_kept =
      "The update is kept as " + kKept +
      ". To finish the package system and then install the update, run these in a terminal, one "
      "after the other:\nsudo dpkg --configure -a\nsudo apt install '/home/ann/Ann'\\''s \"data\" "
      "$HOME `id` \\ folder/update/KIV PDF-1.3.0.deb'";
  const std::string unpacked =
      "kiv-pdf 1.3.0 is unpacked but not set up, so KIV PDF's files are already those of version "
      "1.3.0. To finish setting it up, run this in a terminal:\nsudo dpkg --configure -a";
  const std::string triggers =
      "kiv-pdf 1.3.0 is installed, but the package system has not finished the follow-up steps "
      "(triggers) of its set-up. To finish them, run this in a terminal:\nsudo dpkg --configure -a";
  struct Case {
    const char* name;
    // nullopt stands for no leftover package state, as in the cases where only dpkg was
    // interrupted or only a package is kept.
    std::optional<DebPackageState> left;
    bool interrupted;
    bool kept;
    std::string text;
    std::vector<Words> commands;
  } cases[] = {
      {"reinstreq", DebPackageState{"install reinstreq half-installed", "1.2.2"}, false, true,
       partly + then_kept, {kConfigure, kInstallKept}},
      {"half-installed", DebPackageState{"install ok half-installed", "1.2.2"}, false, true,
       partly + then_kept, {kConfigure, kInstallKept}},
      {"half-installed, nothing kept", DebPackageState{"install reinstreq half-installed", "1.2.2"},
       false, false,
       partly + "Once the package system is finished, KIV PDF's package needs installing again. To "
                "finish the package system, run this in a terminal:\nsudo dpkg --configure -a",
       {kConfigure}},
      {"unpacked", DebPackageState{"install ok unpacked", "1.3.0"}, false, false, unpacked,
       {kConfigure}},
      {"half-configured", DebPackageState{"install ok half-configured", "1.3.0"}, false, false,
       unpacked, {kConfigure}},
      {"triggers-awaited", DebPackageState{"install ok triggers-awaited", "1.3.0"}, false, false,
       triggers, {kConfigure}},
      {"triggers-pending", DebPackageState{"install ok triggers-pending", "1.3.0"}, false, false,
       triggers, {kConfigure}},
      {"dpkg interrupted, the package whole", DebPackageState{"install ok installed", "1.2.2"},
       true, true, then_kept, {kConfigure, kInstallKept}},
      {"dpkg interrupted, nothing kept", std::nullopt, true, false,
       "To finish the package system, run this in a terminal:\nsudo dpkg --configure -a",
       {kConfigure}},
      {"only kept", std::nullopt, false, true,
       "The update is kept as " + kKept +
           ". To install it, run this in a terminal:\nsudo apt install '/home/ann/Ann'\\''s "
           "\"data\" $HOME `id` \\ folder/update/KIV PDF-1.3.0.deb'",
       {kInstallKept}},
      {"nothing to do", DebPackageState{"install ok installed", "1.2.2"}, false, false, "", {}},
  };
  for (const auto& c : cases) {
    // The kept path goes in only when the case asks for it, so the same advice can be checked with
    // and without a kept package.
    const std::string text =
        finish_advice(names, c.left, c.interrupted, c.kept ? std::optional(kKept) : std::nullopt);
    EXPECT_EQ(text, c.text) << c.name;
    // The commands stand on the lines after the sentences, one a line.
    std::vector<Words> commands;
    std::istringstream lines(text);
    std::string line;
    // The first line holds the sentences and is skipped. For "nothing to do" the text is empty, so
    // no line is read and the command list stays empty.
    std::getline(lines, line);
    while (std::getline(lines, line)) commands.push_back(typed(line));
    EXPECT_EQ(commands, c.commands) << c.name;
  }
}

}  // namespace
}  // namespace kiv
