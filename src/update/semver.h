#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

// A semantic version: MAJOR.MINOR.PATCH, then optional "-" pre-release and
// "+" build identifiers, each dot-separated and made of [0-9A-Za-z-].
struct Semver {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;
  std::vector<std::string> build;

  // The normalised text, e.g. "1.2.3-rc.1+build.5".
  std::string text() const;
};

// Parses strict semantic-version text; none when it is not one. Numbers with
// leading zeros are refused, except in build identifiers.
std::optional<Semver> semver_parse(std::string_view text);

// Orders by major, minor, patch, then pre-release (a version without one is
// greater), then build metadata (none is smaller). Identifiers compare
// numerically when both are numeric, and numeric ones sort first.
std::strong_ordering semver_compare(const Semver& a, const Semver& b);

}  // namespace kiv
