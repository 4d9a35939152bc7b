#include "common/utf8.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

// Each code point where the UTF-8 form gains a byte, on both sides, and the
// last one: what the writer makes of it, which the reader takes back whole.
TEST(Utf8, WritesEachCodePointWithTheBytesOfItsRange) {
  const struct {
    char32_t code;
    std::string bytes;
  } cases[] = {
      {0x0000, std::string(1, '\0')},
      {0x007F, "\x7F"},
      {0x0080, "\xC2\x80"},
      {0x07FF, "\xDF\xBF"},
      {0x0800, "\xE0\xA0\x80"},
      {0xD7FF, "\xED\x9F\xBF"},
      {0xE000, "\xEE\x80\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    std::string written = "a";
    utf8_append(written, c.code);
    EXPECT_EQ(written, "a" + c.bytes) << std::hex << static_cast<std::uint32_t>(c.code);
    EXPECT_EQ(utf8_sequence_length(written, 1), c.bytes.size())
        << std::hex << static_cast<std::uint32_t>(c.code);
  }
}

}  // namespace
}  // namespace kiv
