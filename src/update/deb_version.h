#pragma once

#include <string_view>

namespace kiv {

// Orders two Debian versions as dpkg does: the epoch as a number, then the
// upstream version and the revision, each compared in runs of non-digits
// ("~" before everything, even the end; letters before other characters)
// and of digits (as numbers). Answers below 0, 0 or above 0.
int debian_version_compare(std::string_view a, std::string_view b);

}  // namespace kiv
