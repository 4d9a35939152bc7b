#include "update/desktop_exec.h"

#include <optional>
#include <string_view>

namespace kiv {
namespace {

constexpr const char* kBadExec = "the default application's command line cannot be read";

// One word of the line; `quoted` keeps an empty quoted word ("") a word when
// a word that held only field codes that stand for nothing is dropped.
struct Word {
  std::string text;
  bool quoted = false;
};

// Splits at unquoted blanks. Double quotes group, and inside them a backslash
// escapes only the four characters that the desktop-entry rules reserve
// there (" ` $ \) and stands for itself before any other, so "C:\dir" keeps
// its backslash; desktops also take single quotes (nothing escaped inside)
// and a backslash outside quotes, as a shell does, so these are read the
// same way.
std::optional<std::vector<Word>> split_words(const std::string& line) {
  std::vector<Word> words;
  std::optional<Word> word;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (word) words.push_back(std::move(*word));
      word.reset();
      continue;
    }
    if (!word) word = Word{};
    if (c == '"' || c == '\'') {
      word->quoted = true;
      const char quote = c;
      for (++i;; ++i) {
        if (i >= line.size()) return std::nullopt;
        if (line[i] == quote) break;
        if (quote == '"' && line[i] == '\\' && i + 1 < line.size() &&
            std::string_view("\"`$\\").find(line[i + 1]) != std::string_view::npos) {
          ++i;
        }
        word->text += line[i];
      }
    } else if (c == '\\' && i + 1 < line.size()) {
      word->text += line[++i];
    } else {
      word->text += c;
    }
  }
  if (word) words.push_back(std::move(*word));
  return words;
}

std::string file_uri(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

Result<std::vector<std::string>> desktop_exec_command(const std::string& exec,
                                                      const DesktopEntryFacts& entry,
                                                      const std::string& file,
                                                      const std::vector<std::string>& extra) {
  const auto words = split_words(exec);
  // The program itself comes from the entry, never from a field code.
  if (!words || words->empty() || words->front().text.empty() ||
      words->front().text.find('%') != std::string::npos) {
    return fail(kBadExec);
  }
  std::vector<std::string> out;
  bool file_placed = false;
  for (const Word& word : *words) {
    std::string text;
    bool holds_file = false;
    for (std::size_t i = 0; i < word.text.size(); ++i) {
      if (word.text[i] != '%' || i + 1 == word.text.size()) {
        text += word.text[i];
        continue;
      }
      const char code = word.text[++i];
      switch (code) {
        case 'f':
        case 'F':
        case 'u':
        case 'U':
          if (!file_placed) {
            text += code == 'f' || code == 'F' ? file : file_uri(file);
            file_placed = holds_file = true;
          }
          break;
        case 'i':
          // "--icon <icon>" makes two words, and only for a word of its own.
          if (!entry.icon.empty() && word.text == "%i") {
            out.push_back("--icon");
            text = entry.icon;
          }
          break;
        case 'c': text += entry.name; break;
        case 'k': text += entry.location; break;
        case '%': text += '%'; break;
        default: break;  // deprecated and unknown codes stand for nothing
      }
    }
    if (!text.empty() || word.quoted || word.text.find('%') == std::string::npos) {
      out.push_back(std::move(text));
    }
    if (holds_file) out.insert(out.end(), extra.begin(), extra.end());
  }
  if (!file_placed) {
    out.push_back(file);
    out.insert(out.end(), extra.begin(), extra.end());
  }
  return out;
}

}  // namespace kiv
