/*
 * Trims Unicode White_Space from either end of UTF-8 text by stepping over code points with ICU's
 * U8_NEXT and U8_PREV, and returns views into the input. It also classifies a code point as
 * alphanumeric through ICU properties.
 */
#include "ifcsplit/unicode_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace kiv {
namespace {

// Ill-formed UTF-8 decodes to a negative value, which counts as not white, so trimming stops at
// it.
bool is_white(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

}  // namespace

std::string_view trim_white_space_start(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // Cutting at the code point's start keeps a multi-byte character whole.
    if (!is_white(c)) return text.substr(static_cast<std::size_t>(start));
  }
  return text.substr(text.size());
}

std::string_view trim_white_space_end(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  auto i = static_cast<std::int32_t>(text.size());
  while (i > 0) {
    const std::int32_t end = i;
    UChar32 c;
    // U8_PREV moves i back to the start of the previous code point, while end still holds the
    // position just after that code point.
    U8_PREV(s, 0, i, c);
    if (!is_white(c)) return text.substr(0, static_cast<std::size_t>(end));
  }
  return text.substr(0, 0);
}

std::string_view trim_white_space(std::string_view text) {
  return trim_white_space_end(trim_white_space_start(text));
}

bool is_alphanumeric(char32_t c) {
  const auto code = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(code, UCHAR_ALPHABETIC)) return true;
  const std::int8_t category = u_charType(code);
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER ||
         category == U_OTHER_NUMBER;
}

}  // namespace kiv
