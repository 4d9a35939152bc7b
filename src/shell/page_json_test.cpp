/*
 * Tests page_json_parse on two points. Nesting past kMaxJsonDepth must be refused with
 * kJsonTooDeep for arrays, objects and both mixed, however deep or unclosed the text, and a value
 * at the bound must copy, compare and keep its innermost scalar. Values that read and failure
 * texts must also come out as given.
 */
#include "shell/page_json.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

using namespace std::string_literals;

// `levels` arrays, one inside the other, around `inner`.
std::string nested(std::size_t levels, std::string_view inner = "") {
  // For example, nested(2, "7") gives [[7]].
  return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

// `levels` objects, one inside the other under the key "a".
std::string nested_objects(std::size_t levels) {
  // Writes levels - 1 openings of {"a": around an empty object, then as many closing braces;
  // nested_objects(2) is {"a":{}}, two deep. It needs levels of at least 1.
  std::string text;
  for (std::size_t i = 1; i < levels; ++i) text += "{\"a\":";
  text += "{}";
  return text + std::string(levels - 1, '}');
}

TEST(PageJson, RefusesNestingBeyondTheBoundWhileReading) {
  const struct {
    const char* name;
    std::string text;
    bool read;
  } cases[] = {
      {"arrays at the bound", nested(kMaxJsonDepth), true},
      {"arrays one beyond", nested(kMaxJsonDepth + 1), false},
      {"objects at the bound", nested_objects(kMaxJsonDepth), true},
      {"objects one beyond", nested_objects(kMaxJsonDepth + 1), false},
      {"mixed one beyond", "{\"a\":" + nested(kMaxJsonDepth) + "}", false},
      {"a scalar at the bound", nested(kMaxJsonDepth - 1, "[1,\"x\",null]"), true},
      {"brackets inside strings do not count", "[\"" + std::string(100000, '[') + "\"]", true},
      {"deep siblings, each within the bound",
       "[" + nested(kMaxJsonDepth - 1) + "," + nested(kMaxJsonDepth - 1) + "]", true},
      {"200,000 levels", nested(200000), false},
      {"200,000 levels never closed", std::string(200000, '['), false},
      {"200,000 objects", nested_objects(200000), false},
  };
  // The 200,000 levels never closed fail with kJsonTooDeep, not an end-of-input error, since the
  // 513th '[' is refused before the end is reached. A scalar, or a string full of brackets, adds
  // no depth.
  for (const auto& c : cases) {
    auto parsed = page_json_parse(c.text);
    EXPECT_EQ(parsed.has_value(), c.read) << c.name;
    if (!c.read) {
      EXPECT_EQ(parsed.error(), kJsonTooDeep) << c.name;
    }
  }
  // What is read is the value the text holds, and copies and compares as any.
  auto deepest = page_json_parse(nested(kMaxJsonDepth, "7"));
  ASSERT_TRUE(deepest);
  // At the bound the copy and the comparison each recurse 512 levels, and walking 512 first
  // elements down must reach the 7.
  Json copy = *deepest;
  EXPECT_EQ(copy, *deepest);
  const Json* inner = &copy;
  for (std::size_t i = 0; i < kMaxJsonDepth; ++i) inner = &inner->at(0);
  EXPECT_EQ(*inner, 7);
}

TEST(PageJson, ReadsAsTheJsonReaderDoes) {
  const struct {
    std::string text;
    std::string value_or_failure;  // the value written out, or the start of the failure
    bool read;
  } cases[] = {
      {R"({"b":1,"a":[true,null,-2,1.5,"\u00e4"],"b":3})", R"({"b":3,"a":[true,null,-2,1.5,"ä"]})",
       true},
      {"18446744073709551615", "18446744073709551615", true},
      {" [ ] ", "[]", true},
      {"", "parse error at line 1, column 1: syntax error while parsing value", false},
      {"{\"dir\":", "parse error at line 1, column 8", false},
      {"[1] 2", "parse error at line 1, column 5: syntax error while parsing value", false},
      {"\"\xFF\"", "parse error at line 1, column 2", false},
      {"[1,]", "parse error at line 1, column 4", false},
      // Nothing but white space after the value, a NUL byte neither.
      {"{\"a\":1} \0{\"b\":"s,
       "parse error at line 1, column 9: syntax error while parsing value - expected end of input",
       false},
      {"[1]\0"s, "parse error at line 1, column 4", false},
      {"1\n\0 "s, "parse error at line 2, column 1", false},
      {"\0"s, "parse error at line 1, column 1", false},
      {"[\"a\0\"]"s, "parse error at line 1, column 4", false},
  };
  for (const auto& c : cases) {
    auto parsed = page_json_parse(c.text);
    // An assertion, so error() below is only called on a failed reading and a value is only
    // written out after a successful one.
    ASSERT_EQ(parsed.has_value(), c.read) << c.text;
    if (c.read) {
      EXPECT_EQ(json_text(*parsed), c.value_or_failure) << c.text;
    } else {
      EXPECT_TRUE(parsed.error().starts_with(c.value_or_failure))
          << c.text << ": " << parsed.error();
    }
  }
}

}  // namespace
}  // namespace kiv
