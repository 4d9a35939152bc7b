/*
 * Writes the text and a newline to stderr, flushes it, and aborts.
 */
#include "gui/fail_fast.h"

#include <cstdio>
#include <cstdlib>

namespace kiv {

void fail_fast(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace kiv
