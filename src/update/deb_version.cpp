/*
 * Compares Debian version strings. parts_of splits each into epoch, upstream version and revision,
 * and debian_version_compare compares them in that order, stopping at the first difference. Only
 * the sign of a result carries meaning, since weight and digit differences are returned as they
 * are.
 */
#include "update/deb_version.h"

namespace kiv {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The weight of a character of a non-digit run; the end of the text weighs 0.
int weight(std::string_view text, std::size_t at) {
  if (at >= text.size()) return 0;
  const char c = text[at];
  if (is_digit(c)) return 0;
  if (is_letter(c)) return c;
  if (c == '~') return -1;
  // Letters weigh their character code and every other character its code plus 256, so "1.3.0a"
  // sorts before "1.3.0+". The end of the text and a digit weigh 0, above "~" at -1, so
  // "1.3.0~rc.1" sorts before "1.3.0".
  return static_cast<unsigned char>(c) + 256;
}

// One part (upstream version or revision), run by run.
int compare_part(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() || j < b.size()) {
    while ((i < a.size() && !is_digit(a[i])) || (j < b.size() && !is_digit(b[j]))) {
      const int wa = weight(a, i);
      const int wb = weight(b, j);
      if (wa != wb) return wa - wb;
      ++i;
      ++j;
    }
    while (i < a.size() && a[i] == '0') ++i;
    while (j < b.size() && b[j] == '0') ++j;
    // Leading zeros are already skipped, so equal-length runs are ordered by their first differing
    // digit and a longer run wins. For "10" against "9" the first difference is -8, but the extra
    // digit of "10" returns 1 first.
    int first_difference = 0;
    while (i < a.size() && j < b.size() && is_digit(a[i]) && is_digit(b[j])) {
      if (first_difference == 0) first_difference = a[i] - b[j];
      ++i;
      ++j;
    }
    // The longer run of digits is the larger number.
    if (i < a.size() && is_digit(a[i])) return 1;
    if (j < b.size() && is_digit(b[j])) return -1;
    if (first_difference != 0) return first_difference;
  }
  return 0;
}

struct Parts {
  std::string_view epoch;
  std::string_view upstream;
  std::string_view revision;
};

Parts parts_of(std::string_view version) {
  Parts parts;
  if (const auto colon = version.find(':'); colon != std::string_view::npos) {
    parts.epoch = version.substr(0, colon);
    version.remove_prefix(colon + 1);
  }
  // The revision starts after the last hyphen and the epoch ends at the first colon:
  // "1:1.0-1~bpo1" gives "1", "1.0" and "1~bpo1".
  if (const auto dash = version.rfind('-'); dash != std::string_view::npos) {
    parts.revision = version.substr(dash + 1);
    version = version.substr(0, dash);
  }
  parts.upstream = version;
  return parts;
}

// An epoch is a plain number; a missing one is 0.
int compare_epochs(std::string_view a, std::string_view b) {
  while (!a.empty() && a.front() == '0') a.remove_prefix(1);
  while (!b.empty() && b.front() == '0') b.remove_prefix(1);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b);
}

}  // namespace

int debian_version_compare(std::string_view a, std::string_view b) {
  const Parts pa = parts_of(a);
  const Parts pb = parts_of(b);
  if (const int epochs = compare_epochs(pa.epoch, pb.epoch); epochs != 0) return epochs;
  if (const int upstream = compare_part(pa.upstream, pb.upstream); upstream != 0) return upstream;
  return compare_part(pa.revision, pb.revision);
}

}  // namespace kiv
