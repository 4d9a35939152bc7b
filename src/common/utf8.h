#pragma once

#include <string>
#include <string_view>

namespace kiv {

// Bytes as UTF-8 text: each maximal ill-formed subsequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// True when the bytes are well-formed UTF-8.
bool utf8_valid(std::string_view bytes);

// The length of the well-formed sequence that starts at bytes[at], or 0 when
// none does (no overlong forms, no surrogates, nothing beyond U+10FFFF).
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at);

// The largest number of bytes one code point takes in UTF-8.
inline constexpr std::size_t kUtf8MaxBytes = 4;

// Writes the code point (at most U+10FFFF) in UTF-8 to `out`; answers the
// number of bytes written.
std::size_t utf8_write(char32_t code, char* out);

// Appends the code point (at most U+10FFFF) in UTF-8.
void utf8_append(std::string& out, char32_t code);

}  // namespace kiv
