#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kiv {

// The unit's name for a file name: letters, digits and "_" stay, every other
// character becomes "-", "-" is trimmed from both ends, at most 40
// characters are kept, and an empty result is "part".
std::string piece_slug(std::string_view name);

// "<number with at least two digits>-<slug>.ifc", numbered from 1.
std::string piece_file_name(std::uint32_t unit_number, std::string_view name);

}  // namespace kiv
