/*
 * Looks up headers by name without regard to ASCII case, scanning entries in arrival order so the
 * first match wins.
 */
#include "common/headers.h"

namespace kiv {

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only A–Z are folded; bytes outside ASCII are compared as they are.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::optional<std::string_view> Headers::find(std::string_view name) const {
  for (const auto& [key, value] : entries_) {
    if (ascii_iequals(key, name)) return value;
  }
  return std::nullopt;
}

}  // namespace kiv
