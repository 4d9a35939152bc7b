/*
 * Checks json_scan both through page_json_parse and directly. One test runs valid and invalid
 * texts through page_json_parse and through the JSON library's own parse. It requires both to
 * agree on whether each text reads and, where it does, on the value written out. Another checks
 * how each failure text starts: line, column and reason. A last one drives json_scan with a
 * counting handler over very deep and very wide texts, and checks that a handler's fail() ends the
 * scan with its own text.
 */
#include "shell/json_scanner.h"

#include <gtest/gtest.h>

#include "common/json.h"
#include "shell/page_json.h"

namespace kiv {
namespace {

using namespace std::string_literals;

// What the JSON library makes of a text: its value written out, or none.
std::optional<std::string> library_reading(const std::string& text) {
  // Json::parse reports bad text by throwing Json::exception; turning that into none lets the two
  // readings be compared as optionals.
  try {
    return json_text(Json::parse(text));
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

TEST(JsonScanner, ReadsWhatTheJsonLibraryReads) {
  const std::string texts[] = {
      // Numbers.
      "0", "-0", "7", "-7", "1.5", "-0.0", "1e5", "1E+5", "-1e-5", "2.5e-3", "1e999", "-1e999",
      "1e-999", "18446744073709551615", "18446744073709551616", "-9223372036854775808",
      "-9223372036854775809", "123456789012345678901234567890", "01", "1.", ".5", "-", "+1", "0x10",
      "1e", "1e+", "--1", "1.5.5", "Infinity", "NaN",
      // Strings: every escape, surrogate pairs, and what is not allowed.
      R"("")", R"("a\"b\\c\/d\be\ff\ng\rh\ti")", R"("\u0000\u001f\u00e4\u20AC\uffff")",
      R"("\ud83d\ude00")", R"("\ud83d")", R"("\ude00")", R"("\ud83dx")", R"("\ud83d\u0041")",
      // The surrogate ranges' edges, alone and in pairs, and the UTF-8 forms'.
      R"("\ud7ff\ue000")", R"("\ud800\udc00")", R"("\udbff\udfff")", R"("\ud800\udfff")",
      R"("\udbff\udc00")", R"("\ud800")", R"("\udbff")", R"("\udc00")", R"("\udfff")",
      R"("\udbff\ue000")", R"("\ud800\udbff")", R"("\ud800\ud800")", R"("\udc00\ud800")",
      R"("\u007f\u0080\u07ff\u0800\uffff")",
      R"("\x")", R"("\u12")", R"("\u12G4")", "\"\x7F\"", "\"a\tb\"", "\"a\nb\"", "\"a\x01\"",
      "\"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80\"", "\"\xC0\x80\"", "\"\xC1\xBF\"",
      "\"\xE0\x80\x80\"", "\"\xE0\x9F\xBF\"", "\"\xED\xA0\x80\"", "\"\xED\x9F\xBF\"",
      "\"\xF0\x8F\xBF\xBF\"", "\"\xF4\x8F\xBF\xBF\"", "\"\xF4\x90\x80\x80\"",
      "\"\xF5\x80\x80\x80\"", "\"\xFF\"", "\"\x80\"", "\"\xC3\"", "\"\xE2\x82\"", "\"\xC3\x28\"",
      "\"abc",
      // Literals.
      "true", "false", "null", "tru", "nul", "True", "nulll", "t",
      // Structure.
      "{}", "[]", R"({"a":1,"b":[true,null,{"c":"d"}]})", R"({"a":1,"a":2})", "{", "[", "}", "]",
      R"({"a":})", R"({"a" 1})", R"({"a":1,})", "{,}", "[,]", "[1,]", "[1 2]", R"({1:2})",
      R"({"a":1 "b":2})", "[[[]]]", "[[]", "[]]", R"({"a":[}])",
      // White space, a byte order mark, and what follows the value.
      " \t\r\n[ 1 , 2 ]\n ", "\f1", "1 2", "[1] x", "\xEF\xBB\xBF[1]", "\xEF\xBB[1]", "", "  "};
  for (const auto& text : texts) {
    auto ours = page_json_parse(text);
    const auto library = library_reading(text);
    // An assertion rather than an expectation: it ends the test on disagreement, so *ours below is
    // reached only when both sides read the text.
    ASSERT_EQ(ours.has_value(), library.has_value())
        << text << ": " << (ours ? json_text(*ours) : ours.error());
    if (library) {
      EXPECT_EQ(json_text(*ours), *library) << text;
    }
  }
}

TEST(JsonScanner, NamesTheLineAndColumnOfTheFirstByteThatIsWrong) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "parse error at line 1, column 1: syntax error while parsing value - unexpected end"},
      {"[1,\n  ]", "parse error at line 2, column 3: syntax error while parsing value"},
      {"{\"a\"\n:\n1 2}", "parse error at line 3, column 3: syntax error while parsing object"},
      {"{\"a\":1} \0{\"b\":"s,
       "parse error at line 1, column 9: syntax error while parsing value - expected end of input"},
      {"[\"ab\xFF\"]", "parse error at line 1, column 5: syntax error while parsing string"},
      {"[\"ab\xE2\x28\"]", "parse error at line 1, column 5: syntax error while parsing string"},
      {"{1:2}", "parse error at line 1, column 2: syntax error while parsing object key"},
      {"{\"a\" 1}", "parse error at line 1, column 6: syntax error while parsing object separator"},
      {"nulx",
       "parse error at line 1, column 4: syntax error while parsing value - invalid literal"},
      {"-x", "parse error at line 1, column 2: syntax error while parsing value - invalid number"},
  };
  for (const auto& [text, failure] : cases) {
    auto read = page_json_parse(text);
    ASSERT_FALSE(read) << text;
    // Only the start is fixed, because a failure text may go on past the reason given here.
    EXPECT_TRUE(read.error().starts_with(failure)) << text << ": " << read.error();
  }
}

// Counts the events and keeps nothing.
struct Counter : JsonEvents {
  std::size_t events = 0;
  std::size_t deepest = 0;
  std::size_t depth = 0;
  // The count after the increment converts to true, short of wrapping, so these handlers never
  // stop the scan.
  bool null() override { return ++events; }
  bool boolean(bool) override { return ++events; }
  bool number(const JsonNumber&) override { return ++events; }
  bool string(const JsonString&) override { return ++events; }
  bool key(const JsonString&) override { return ++events; }
  bool start_object() override { return open(); }
  bool start_array() override { return open(); }
  // The comma operator lowers the depth first and then answers the new count, which is true like
  // the others.
  bool end_object() override { return --depth, ++events; }
  bool end_array() override { return --depth, ++events; }
  bool open() {
    // The depth rises before the comparison, so the outermost container counts as depth 1 and
    // deepest ends as the greatest nesting seen.
    deepest = std::max(deepest, ++depth);
    return ++events;
  }
};

TEST(JsonScanner, ReadsAnyDepthAndWidthAndStopsWhereTheHandlerSays) {
  // 200,000 nested arrays: the scan must finish with no failure, deepest at 200,000, and one start
  // and one end event per level, 400,000 in all.
  const std::size_t levels = 200000;
  Counter deep;
  EXPECT_EQ(json_scan(std::string(levels, '[') + std::string(levels, ']'), deep), std::nullopt);
  EXPECT_EQ(deep.deepest, levels);
  EXPECT_EQ(deep.events, 2 * levels);

  std::string wide = "{\"a\":[";
  // 100,000 members each with a comma, then a last one without, give 100,001 members and no
  // trailing comma.
  for (int i = 0; i < 100000; ++i) wide += "{},";
  wide += "{}]}";
  Counter counted;
  EXPECT_EQ(json_scan(wide, counted), std::nullopt);
  // The object, its key and the array, two a member, and the two ends.
  EXPECT_EQ(counted.events, 3 + 2 * 100001 + 2);

  // It stops at the array's start, before the trailing junk is reached, so the answer is the
  // handler's text rather than a syntax error about what follows the value.
  struct Stopper : Counter {
    bool start_array() override { return fail("no arrays here"); }
  } stopper;
  EXPECT_EQ(json_scan("{\"a\":[1]} junk", stopper), "no arrays here");
}

}  // namespace
}  // namespace kiv
