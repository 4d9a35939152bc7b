/*
 * Tests the header parameter parsers case by case: which header values count as text, which
 * strings read as 64-bit decimal numbers, and how a form-encoded path decodes.
 */
#include "pdffile/header_text.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

TEST(HeaderText, OnlyTabAndVisibleAsciiCount) {
  struct Case {
    std::string value;
    std::optional<std::string> text;
  } cases[] = {
      {"12", "12"},
      {"", ""},
      {" a b ", " a b "},
      {"a\tb", "a\tb"},
      {"~!", "~!"},
      {"a\x1f", std::nullopt},
      {"a\x7f", std::nullopt},
      {"\xc3\xa9", std::nullopt},
      {"a\r\n", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
  };
  for (const auto& c : cases) {
    Headers headers;
    // The same header is added twice with different case; the lookup ignores case, and the first
    // value wins.
    headers.add("X-Kiv-At", c.value);
    headers.add("x-kiv-at", "second");
    const auto text = header_text(headers, "x-kiv-at");
    EXPECT_EQ(text ? std::optional<std::string>(*text) : std::nullopt, c.text) << c.value;
  }
  EXPECT_FALSE(header_text(Headers{}, "x-kiv-at"));
}

TEST(HeaderText, DecimalNumbers) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> value;
  } cases[] = {
      {"0", 0},
      {"+0", 0},
      {"007", 7},
      {"1048576", 1048576},
      {"18446744073709551615", UINT64_MAX},
      {"+018446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {"-0", std::nullopt},
      {"++1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1\t", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"1.0", std::nullopt},
  };
  // Leading zeros do not count toward the limit, so "+018446744073709551615" is UINT64_MAX while
  // one more is refused. A minus sign, a second plus, spaces and other notations all fail.
  for (const auto& c : cases) EXPECT_EQ(decimal_number(c.text), c.value) << '"' << c.text << '"';
}

TEST(HeaderText, FormUrlencodedPath) {
  struct Case {
    const char* value;
    const char* path;
  } cases[] = {
      {"a%20b.txt", "a b.txt"},
      {"a+b.txt", "a b.txt"},
      {"a b.txt", "a b.txt"},
      {"a%2Bb.txt", "a+b.txt"},
      {"a%2bb.txt", "a+b.txt"},
      {"a&b.txt", "a"},
      {"&a", ""},
      {"%ZZ.txt", "%ZZ.txt"},
      {"a%2", "a%2"},
      {"a%", "a%"},
      {"%%41", "%A"},
      {"a=b.txt", "a=b.txt"},
      {"dir%2Ffile.pdf", "dir/file.pdf"},
      {"%C3%A9t%C3%A9.pdf", "\xC3\xA9t\xC3\xA9.pdf"},
      {"%FF.pdf", "\xEF\xBF\xBD.pdf"},
      {"%C3.pdf", "\xEF\xBF\xBD.pdf"},
      {"", ""},
  };
  // Only the part before & counts and = is an ordinary byte. %2F becomes a slash, and a lone %FF
  // or %C3 turns into U+FFFD.
  for (const auto& c : cases) EXPECT_EQ(form_path(c.value), c.path) << c.value;
}

}  // namespace
}  // namespace kiv
