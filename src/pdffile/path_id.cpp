/*
 * Turns a path's text into a fixed-width hexadecimal key.
 */
#include "pdffile/path_id.h"

#include <cstdint>

#include "common/utf8.h"

namespace kiv {

std::string path_id(std::string_view path) {
  constexpr std::uint64_t kOffsetBasis = 0xcbf29ce484222325ULL;
  constexpr std::uint64_t kPrime = 0x100000001b3ULL;
  std::uint64_t hash = kOffsetBasis;
  // Because the lossy form is hashed, paths that differ only in ill-formed bytes can share a key.
  for (const char c : utf8_lossy(path)) {
    hash ^= static_cast<std::uint8_t>(c);
    hash *= kPrime;
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string key(16, '0');
  // Filled from the right, lowest nibble last, so leading zeros are kept.
  for (int i = 15; i >= 0; --i) {
    key[static_cast<std::size_t>(i)] = kDigits[hash & 0xF];
    hash >>= 4;
  }
  return key;
}

}  // namespace kiv
