/*
 * Validates, repairs and encodes UTF-8 around one checker that measures the well-formed sequence
 * at a position. utf8_lossy copies each well-formed sequence and replaces each broken one by a
 * single U+FFFD, moving past the bytes the checker consumed. utf8_valid stops at the first broken
 * sequence. utf8_write and utf8_append encode one code point.
 */
#include "common/utf8.h"

#include <cstdint>

namespace kiv {
namespace {

// Length of the well-formed sequence at s[i], or 0 when it is ill-formed.
// Follows the table of well-formed byte sequences of Unicode chapter 3.
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t* consumed) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t b0 = byte(i);
  *consumed = 1;
  if (b0 < 0x80) return 1;
  std::size_t length = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;
  // C0 and C1 could only start overlong forms, so they are excluded; F5–FF and lone continuation
  // bytes fall to the else branch.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    // E0 needs A0 or more to rule out overlong forms, and ED at most 9F to rule out surrogates.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    // F0 needs 90 or more to rule out overlong forms; F4 capped at 8F stays below U+110000.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (i + k >= s.size()) return 0;
    const std::uint8_t b = byte(i + k);
    // The consumed count covers the lead and the continuation bytes accepted so far. For E2 82 41
    // it is 2, so one U+FFFD replaces E2 82 and decoding resumes at 'A'.
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return 0;
    *consumed = k + 1;
  }
  return length;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t consumed = 0;
    const std::size_t length = sequence_length(bytes, i, &consumed);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      i += consumed;
    } else {
      out.append(bytes.substr(i, length));
      i += length;
    }
  }
  return out;
}

std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at) {
  std::size_t consumed = 0;
  return sequence_length(bytes, at, &consumed);
}

// The caller gives room for up to four bytes, and the code point's range alone picks the form.
// U+20AC gives E2 82 AC.
std::size_t utf8_write(char32_t code, char* out) {
  const auto put = [&out](std::size_t at, std::uint32_t byte) {
    out[at] = static_cast<char>(byte);
  };
  if (code < 0x80) {
    put(0, code);
    return 1;
  }
  if (code < 0x800) {
    put(0, 0xC0 | (code >> 6));
    put(1, 0x80 | (code & 0x3F));
    return 2;
  }
  if (code < 0x10000) {
    put(0, 0xE0 | (code >> 12));
    put(1, 0x80 | ((code >> 6) & 0x3F));
    put(2, 0x80 | (code & 0x3F));
    return 3;
  }
  put(0, 0xF0 | (code >> 18));
  put(1, 0x80 | ((code >> 12) & 0x3F));
  put(2, 0x80 | ((code >> 6) & 0x3F));
  put(3, 0x80 | (code & 0x3F));
  return 4;
}

void utf8_append(std::string& out, char32_t code) {
  char bytes[kUtf8MaxBytes];
  out.append(bytes, utf8_write(code, bytes));
}

bool utf8_valid(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t consumed = 0;
    const std::size_t length = sequence_length(bytes, i, &consumed);
    if (length == 0) return false;
    // Empty input is valid, and any ill-formed byte makes the whole text invalid.
    i += length;
  }
  return true;
}

}  // namespace kiv
