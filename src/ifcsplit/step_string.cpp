#include "ifcsplit/step_string.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "common/utf8.h"

namespace kiv {
namespace {

std::optional<unsigned> hex_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return std::nullopt;
}

// Four hexadecimal digits, or "+" and three, as one 16-bit unit.
std::optional<std::uint16_t> code_unit(std::string_view group) {
  // A leading "+" is skipped, so "+041" reads as three digits, 0x41, which is 'A'. Any character
  // that is not hexadecimal rejects the whole group, which the caller then drops.
  std::size_t i = group[0] == '+' ? 1 : 0;
  unsigned value = 0;
  for (; i < group.size(); ++i) {
    const auto digit = hex_value(group[i]);
    if (!digit) return std::nullopt;
    value = value * 16 + *digit;
  }
  return static_cast<std::uint16_t>(value);
}

void append_utf16(std::string& out, const std::vector<std::uint16_t>& units) {
  constexpr char32_t kReplacement = 0xFFFD;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const std::uint16_t unit = units[i];
    // A high surrogate pairs only with a low one right after it in the same block. For example,
    // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      utf8_append(out, 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      utf8_append(out, kReplacement);
    } else {
      utf8_append(out, unit);
    }
  }
}

}  // namespace

std::string_view unquote_slice(std::string_view text) { return text.substr(1, text.size() - 2); }

std::string step_string_decode(std::string_view text) {
  std::string plain;
  plain.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    plain += text[i];
    // Skipping the second apostrophe of a pair means "'''" yields "''": the pair at bytes 0 and 1
    // gives one apostrophe, and the lone third is kept.
    if (text[i] == '\'' && i + 1 < text.size() && text[i + 1] == '\'') ++i;
  }

  std::string out;
  out.reserve(plain.size());
  const std::string_view rest_of(plain);
  std::size_t at = 0;
  std::vector<std::uint16_t> units;
  for (;;) {
    const std::size_t open = rest_of.find("\\X2\\", at);
    if (open == std::string_view::npos) break;
    out.append(rest_of.substr(at, open - at));
    const std::size_t hex = open + 4;
    const std::size_t close = rest_of.find("\\X0\\", hex);
    const std::size_t hex_end = close == std::string_view::npos ? rest_of.size() : close;
    units.clear();
    // Only whole four-character groups are read, so a trailing partial group such as the final "0"
    // of "00410" is dropped. Without a closing \X0\, the block runs to the end of the text.
    for (std::size_t g = hex; g + 4 <= hex_end; g += 4) {
      if (auto unit = code_unit(rest_of.substr(g, 4))) units.push_back(*unit);
    }
    append_utf16(out, units);
    at = close == std::string_view::npos ? rest_of.size() : close + 4;
  }
  out.append(rest_of.substr(at));
  return out;
}

}  // namespace kiv
