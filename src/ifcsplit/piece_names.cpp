/*
 * Turns a unit's name into a slug for a file name, one output character per code point, and puts
 * the unit number, padded to two digits, in front of it to name the piece's file.
 */
#include "ifcsplit/piece_names.h"

#include <unicode/utf8.h>

#include <vector>

#include "common/utf8.h"
#include "ifcsplit/unicode_text.h"

namespace kiv {
namespace {

constexpr std::size_t kMaxSlugCharacters = 40;

}  // namespace

std::string piece_slug(std::string_view name) {
  const std::string text = utf8_lossy(name);
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  // One entry per character: its bytes, or "-".
  std::vector<std::string_view> characters;
  // U8_NEXT moves i past one code point and gives a negative c for an ill-formed sequence, which
  // then becomes "-" like any other character that is not a letter or digit.
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    const std::string_view bytes(text.data() + start, static_cast<std::size_t>(i - start));
    characters.push_back(c == '_' || (c >= 0 && is_alphanumeric(static_cast<char32_t>(c)))
                             ? bytes
                             : std::string_view("-"));
  }
  std::size_t first = 0;
  std::size_t last = characters.size();
  while (first < last && characters[first] == "-") ++first;
  while (last > first && characters[last - 1] == "-") --last;
  // Trimming comes before the cap, so the cut can leave a "-" at the end: 39 "a", a space and "b"
  // are 41 characters, kept as 39 "a" and "-".
  if (last - first > kMaxSlugCharacters) last = first + kMaxSlugCharacters;
  std::string slug;
  for (std::size_t i = first; i < last; ++i) slug += characters[i];
  return slug.empty() ? "part" : slug;
}

std::string piece_file_name(std::uint32_t unit_number, std::string_view name) {
  const std::string number = std::to_string(unit_number);
  // Only numbers below 10 get a leading zero: 1 gives "01-", while 100 stays "100-".
  return (number.size() < 2 ? "0" + number : number) + "-" + piece_slug(name) + ".ifc";
}

}  // namespace kiv
