/*
 * Quotes text as one single-quoted POSIX shell word, in which nothing but the quote itself is
 * special.
 */
#include "common/shell_quote.h"

namespace kiv {

std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // Closes the quote, adds an escaped quote and reopens it, so Ann's becomes 'Ann'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace kiv
