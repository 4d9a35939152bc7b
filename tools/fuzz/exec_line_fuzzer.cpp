// libFuzzer target for the command line a desktop entry's Exec line gives.
// The input is the Exec line. A line without field codes is split again by
// a plain byte-at-a-time reading of the quoting rules, and the command must
// be those words followed by the file and the extra arguments; any line
// must give a program first, the file exactly once with the extra arguments
// right after the word that holds it, and no byte the line does not have.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/desktop_exec.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// A file name no field code or quoting can make: its marker byte 0x01 comes
// only from here (the line is refused when it has one of its own).
const std::string kFile = "/tmp/\x01kiv file";
const std::string kFileUri = "file:///tmp/%01kiv%20file";
const std::vector<std::string> kExtra = {"/P", "/UPDATE"};

// The words of a line: blanks split; "..." groups, a backslash inside it
// escaping only " ` $ and \; '...' groups with nothing escaped; a backslash
// outside quotes takes the next byte as it is, and at the very end stays.
std::optional<std::vector<std::string>> plain_words(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  enum { kOut, kDouble, kSingle } state = kOut;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    switch (state) {
      case kOut:
        if (c == ' ' || c == '\t' || c == '\n') {
          if (in_word) words.push_back(word);
          word.clear();
          in_word = false;
        } else if (c == '"') {
          state = kDouble;
          in_word = true;
        } else if (c == '\'') {
          state = kSingle;
          in_word = true;
        } else if (c == '\\' && i + 1 < line.size()) {
          word += line[++i];
          in_word = true;
        } else {
          word += c;
          in_word = true;
        }
        break;
      case kDouble:
        if (c == '"') {
          state = kOut;
        } else if (c == '\\' && i + 1 < line.size() &&
                   (line[i + 1] == '"' || line[i + 1] == '`' || line[i + 1] == '$' ||
                    line[i + 1] == '\\')) {
          word += line[++i];
        } else {
          word += c;
        }
        break;
      case kSingle:
        if (c == '\'') {
          state = kOut;
        } else {
          word += c;
        }
        break;
    }
  }
  if (state != kOut) return std::nullopt;
  if (in_word) words.push_back(word);
  return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  if (line.find('\x01') != std::string::npos) return 0;
  const kiv::DesktopEntryFacts entry{"Name", "icon", "/usr/share/applications/x.desktop"};
  const auto command = kiv::desktop_exec_command(line, entry, kFile, kExtra);

  if (line.find('%') == std::string::npos) {
    const auto words = plain_words(line);
    const bool usable = words && !words->empty() && !words->front().empty();
    check(command.has_value() == usable);
    if (!usable) return 0;
    std::vector<std::string> expected = *words;
    expected.push_back(kFile);
    expected.insert(expected.end(), kExtra.begin(), kExtra.end());
    check(*command == expected);
    return 0;
  }
  if (!command) {
    check(command.error().text() == "the default application's command line cannot be read");
    return 0;
  }
  check(!command->empty() && !command->front().empty() &&
        command->front().find('%') == std::string::npos);
  std::size_t holders = 0;
  for (std::size_t k = 0; k < command->size(); ++k) {
    const std::string& word = (*command)[k];
    // A NUL byte in a word must come from the line itself.
    check(word.find('\0') == std::string::npos || line.find('\0') != std::string::npos);
    const bool holds =
        word.find(kFile) != std::string::npos || word.find(kFileUri) != std::string::npos;
    if (!holds) continue;
    ++holders;
    check(word.find(kFile) == word.rfind(kFile) && word.find(kFileUri) == word.rfind(kFileUri));
    check(k + kExtra.size() < command->size());
    for (std::size_t e = 0; e < kExtra.size(); ++e) check((*command)[k + 1 + e] == kExtra[e]);
  }
  check(holders == 1);
  return 0;
}
