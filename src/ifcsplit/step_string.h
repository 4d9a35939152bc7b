#pragma once

#include <string>
#include <string_view>

namespace kiv {

// The text without its first and last byte. The caller passes a quoted STEP
// string of at least two bytes that begins and ends with "'".
std::string_view unquote_slice(std::string_view text);

// The display text of a STEP string whose apostrophes were already removed:
// "''" becomes "'", and each \X2\...\X0\ block of four-digit hexadecimal
// UTF-16 units is decoded (unpaired surrogates become U+FFFD). Every other
// escape is kept as it stands.
std::string step_string_decode(std::string_view text);

}  // namespace kiv
