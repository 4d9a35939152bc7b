#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kiv {

// Text rules shared by the bridge's two roads.

// True when every byte is a tab or lies between 0x20 and 0x7E.
bool visible_ascii(std::string_view value);

// True for a non-empty HTTP token (header names, media type parts).
bool http_token(std::string_view text);

// A decimal number of at most 32 bits: digits with one optional leading "+".
std::optional<std::uint32_t> parse_u32(std::string_view text);

}  // namespace kiv
