/*
 * Turns what dpkg left behind into advice for the user. words_of splits a dpkg-query status, and
 * part_way_of and deb_installed classify it. finish_advice joins a sentence about the state, a
 * note on a kept package, and a lead-in sentence, followed by the terminal commands on lines of
 * their own. The configure command always comes before the install command.
 */
#include "update/finish_advice.h"

#include <vector>

#include "common/shell_quote.h"

namespace kiv {
namespace {

constexpr const char* kConfigureAll = "sudo dpkg --configure -a";

std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  while (!text.empty()) {
    const auto blank = text.find(' ');
    // A blank at the front gives no word, so runs of blanks never make empty words; "install ok
    // installed" gives three.
    if (blank != 0) words.push_back(text.substr(0, blank));
    if (blank == std::string_view::npos) break;
    text.remove_prefix(blank + 1);
  }
  return words;
}

// What the state means for the program's files.
std::string state_sentence(const AdviceNames& names, const DebPackageState& state, PartWay way) {
  const std::string package = names.package + " " + state.version;
  switch (way) {
    case PartWay::kReinstall:
      return package + " is only partly installed, so some of " + names.product +
             "'s files may have changed.";
    case PartWay::kConfigure:
      return package + " is unpacked but not set up, so " + names.product +
             "'s files are already those of version " + state.version + ".";
    case PartWay::kTriggers:
      return package + " is installed, but the package system has not finished the follow-up "
                       "steps (triggers) of its set-up.";
    case PartWay::kNone:
      break;
  }
  return {};
}

void add_sentence(std::string& text, const std::string& sentence) {
  if (sentence.empty()) return;
  if (!text.empty()) text += ' ';
  text += sentence;
}

}  // namespace

PartWay part_way_of(std::string_view status) {
  const auto words = words_of(status);
  if (words.size() != 3) return PartWay::kNone;
  const std::string_view flag = words[1];
  const std::string_view state = words[2];
  // dpkg flags a package for reinstalling when it stopped in the middle of
  // replacing its files; nothing but installing it again mends that.
  if (flag == "reinstreq" || state == "half-installed") return PartWay::kReinstall;
  if (state == "unpacked" || state == "half-configured") return PartWay::kConfigure;
  if (state == "triggers-awaited" || state == "triggers-pending") return PartWay::kTriggers;
  return PartWay::kNone;
}

bool deb_installed(const DebPackageState& state) {
  const auto words = words_of(state.status);
  // "deinstall ok installed" does not count as installed here, since the wanted word must be
  // install or hold.
  return words.size() == 3 && (words[0] == "install" || words[0] == "hold") && words[1] == "ok" &&
         words[2] == "installed";
}

std::string finish_advice(const AdviceNames& names, const std::optional<DebPackageState>& left,
                          bool interrupted, const std::optional<std::string>& kept) {
  const PartWay way = left ? part_way_of(left->status) : PartWay::kNone;
  // Any part-way state needs the configure command, and so does an interrupted run even when no
  // package was left part-way.
  const bool configure = interrupted || way != PartWay::kNone;
  std::string text;
  if (way != PartWay::kNone) add_sentence(text, state_sentence(names, *left, way));
  std::vector<std::string> commands;
  if (configure) commands.push_back(kConfigureAll);
  if (kept) {
    add_sentence(text, "The update is kept as " + *kept + ".");
    commands.push_back("sudo apt install " + shell_quote(*kept));
  } else if (way == PartWay::kReinstall) {
    add_sentence(text, "Once the package system is finished, " + names.product +
                           "'s package needs installing again.");
  }
  // Reached only with no part-way state, no interruption and nothing kept, so the text is then
  // empty.
  if (commands.empty()) return text;
  // For a left state of "install ok unpacked" and a kept path, the text gives the state sentence,
  // the kept sentence, this two-command lead-in, then the configure and apt lines.
  if (commands.size() > 1) {
    add_sentence(text, "To finish the package system and then install the update, run these in a "
                       "terminal, one after the other:");
  } else if (kept) {
    add_sentence(text, "To install it, run this in a terminal:");
  } else if (way == PartWay::kConfigure) {
    add_sentence(text, "To finish setting it up, run this in a terminal:");
  } else if (way == PartWay::kTriggers) {
    add_sentence(text, "To finish them, run this in a terminal:");
  } else {
    add_sentence(text, "To finish the package system, run this in a terminal:");
  }
  for (const std::string& command : commands) text += "\n" + command;
  return text;
}

}  // namespace kiv
