#pragma once

#include <string_view>

namespace kiv {

// White space here is the Unicode White_Space property. The text must be
// well-formed UTF-8 (as utf8_lossy gives it).
std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);

// True for a character with the Unicode Alphabetic property or of a Number
// category (decimal digits, letter numbers, other numbers).
bool is_alphanumeric(char32_t c);

}  // namespace kiv
