/*
 * Parses strict semantic-version text into a Semver, writes it back out and orders two of them.
 * semver_parse cuts off the build part after the first '+', then the pre-release part after the
 * first '-' of what is left, and only then reads the three core numbers. Because of that order, a
 * '-' inside build metadata never splits the core. parse_identifiers checks both identifier lists.
 * semver_compare walks the core numbers, then the pre-release and build lists through
 * compare_identifiers.
 */
#include "update/semver.h"

#include <algorithm>

namespace kiv {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_numeric(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), is_digit);
}

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::optional<std::uint64_t> parse_number(std::string_view s) {
  // Leading zeros are refused, so "01" fails while "0" passes. The bound test keeps value*10+digit
  // within 64 bits. For 18446744073709551616 the last step has value 1844674407370955161 and digit
  // 6, and (UINT64_MAX-6)/10 is 1844674407370955160, so the text is refused. With digit 5 the
  // bound is 1844674407370955161, so 18446744073709551615 is accepted.
  if (!is_numeric(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Splits dot-separated identifiers; none when one is empty or has a foreign
// character, or when a numeric pre-release identifier has a leading zero.
std::optional<std::vector<std::string>> parse_identifiers(std::string_view s, bool pre) {
  std::vector<std::string> out;
  for (;;) {
    const auto dot = s.find('.');
    const std::string_view part = s.substr(0, dot);
    // substr(0, npos) takes the rest of the text, so "a..b", a trailing dot or the empty text
    // after "1.2.3-" each yield an empty part and refuse the whole version.
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char)) {
      return std::nullopt;
    }
    if (pre && is_numeric(part) && part.size() > 1 && part[0] == '0') return std::nullopt;
    out.emplace_back(part);
    if (dot == std::string_view::npos) return out;
    s.remove_prefix(dot + 1);
  }
}

// Numeric identifiers of any length: by value, then by length so that
// leading zeros (allowed in build metadata) still give a total order.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  const auto strip = [](std::string_view s) {
    const auto first = s.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view() : s.substr(first);
  };
  const std::string_view va = strip(a);
  const std::string_view vb = strip(b);
  // After stripping, a longer digit string is the bigger number and equal lengths compare digit by
  // digit, so values beyond 64 bits still order and "10" > "9". "007" and "7" tie here, and the
  // longer original wins on the next line.
  if (auto c = va.size() <=> vb.size(); c != 0) return c;
  if (auto c = va.compare(vb) <=> 0; c != 0) return c;
  return a.size() <=> b.size();
}

std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const bool na = is_numeric(a[i]);
    const bool nb = is_numeric(b[i]);
    std::strong_ordering c = std::strong_ordering::equal;
    if (na && nb) {
      c = compare_numeric(a[i], b[i]);
    } else if (na != nb) {
      // A numeric identifier sorts below an alphanumeric one, and two alphanumeric ones compare
      // bytewise, so "1" < "a" and "alpha" < "beta".
      c = na ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      c = a[i].compare(b[i]) <=> 0;
    }
    if (c != 0) return c;
  }
  // With equal prefixes, more identifiers are greater, so "alpha" < "alpha.1" and an empty build
  // list is below any other.
  return a.size() <=> b.size();
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '.';
    out += p;
  }
  return out;
}

}  // namespace

std::string Semver::text() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) out += "-" + join(pre);
  if (!build.empty()) out += "+" + join(build);
  return out;
}

std::optional<Semver> semver_parse(std::string_view text) {
  Semver v;
  const auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    auto build = parse_identifiers(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    v.build = std::move(*build);
    text = text.substr(0, plus);
  }
  const auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    auto pre = parse_identifiers(text.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    v.pre = std::move(*pre);
    text = text.substr(0, dash);
  }
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    const auto number = parse_number(text.substr(0, dot));
    if (!number) return std::nullopt;
    *fields[i] = *number;
    if (i < 2) text.remove_prefix(dot + 1);
  }
  return v;
}

std::strong_ordering semver_compare(const Semver& a, const Semver& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // The version without a pre-release is the greater one, so 1.0.0-rc.1 < 1.0.0.
  if (a.pre.empty() != b.pre.empty()) {
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (auto c = compare_identifiers(a.pre, b.pre); c != 0) return c;
  return compare_identifiers(a.build, b.build);
}

}  // namespace kiv
