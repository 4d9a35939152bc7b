#pragma once

#include <string>
#include <string_view>

namespace kiv {

// Bytes as UTF-8 text: each maximal ill-formed subsequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// True when the bytes are well-formed UTF-8.
bool utf8_valid(std::string_view bytes);

}  // namespace kiv
