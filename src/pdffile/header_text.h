#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/headers.h"

namespace kiv {

// The parameters of the raw-body commands travel in request headers.

// The header's first value, unchanged (no trimming; empty is present), or none
// when it is missing or any byte is neither a tab nor in 0x20..0x7E.
std::optional<std::string_view> header_text(const Headers& headers, std::string_view name);

// An optional "+" and one or more ASCII digits, leading zeros allowed, of at
// most 2^64 - 1; none for anything else.
std::optional<std::uint64_t> decimal_number(std::string_view text);

// The first value of "p=" + text read as application/x-www-form-urlencoded:
// cut at the first "&", "+" is a space, "%XX" a byte, a stray "%" stays, and
// ill-formed UTF-8 becomes U+FFFD. Always answers a text, maybe empty.
std::string form_path(std::string_view text);

}  // namespace kiv
