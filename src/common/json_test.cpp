/*
 * Pins json_text's output byte for byte. The tests check which characters are escaped, that
 * non-ASCII and C1 controls pass as UTF-8, and how ill-formed input is replaced. They also check
 * the compact layout with keys in insertion order, and that json_string_lossy replaces bad bytes
 * the same way.
 */
#include "common/json.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

TEST(JsonText, EscapesOnlyWhatJsonRequires) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  } cases[] = {
      {"plain", "abc", R"("abc")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"named controls", "\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"other controls lower-case hex", std::string("\x00\x01\x1f\x0b", 4), R"("\u0000\u0001\u001f\u000b")"},
      {"delete unchanged", "\x7f", "\"\x7f\""},
      {"slash unchanged", "a/b", R"("a/b")"},
      {"non-ASCII as UTF-8", "\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80\""},
      {"C1 control as UTF-8", "\xc2\x85", "\"\xc2\x85\""},
      {"invalid byte replaced", "a\xff" "b", "\"a\xef\xbf\xbd" "b\""},
      {"truncated sequence replaced", "a\xe2\x82", "\"a\xef\xbf\xbd\""},
      {"surrogate half replaced", "\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
  };
  // The truncated E2 82 yields one U+FFFD, while the surrogate bytes ED A0 80 yield one per byte.
  for (const auto& c : cases) {
    EXPECT_EQ(json_text(Json(c.input)), c.expected) << c.name;
  }
}

TEST(JsonText, CompactWithKeysInInsertionOrder) {
  Json object;
  object["name"] = "x";
  object["dir"] = false;
  // The u64 maximum must come out as a plain integer, not in a double's form.
  object["size"] = std::uint64_t{18446744073709551615u};
  object["at"] = 0;
  object["list"] = Json::array({nullptr, true, Json::object()});
  EXPECT_EQ(json_text(object),
            R"({"name":"x","dir":false,"size":18446744073709551615,"at":0,"list":[null,true,{}]})");
}

// C0 AF is an overlong form; each byte is ill-formed alone, so it becomes two U+FFFD.
TEST(JsonText, LossyStringMatchesReplacement) {
  EXPECT_EQ(json_text(json_string_lossy("\xc0\xaf")), "\"\xef\xbf\xbd\xef\xbf\xbd\"");
}

}  // namespace
}  // namespace kiv
