/*
 * Checks the named-argument decoders against exact failure texts and decoded values. Each case
 * builds a call from only a name and a body, decodes one text and one number argument, and
 * compares the whole failure text, prefix included. The cases cover a bytes body, JSON bodies that
 * are not objects or lack the key, keys that differ in letter case, null members, wrong types, a
 * negative number, and numbers at and past the u64 limit. The optional decoder treats an absent
 * key and a null member as none.
 */
#include "common/command_call.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

// Headers, app and responder stay empty, since the decoders read only the name and the body.
CommandCall call_with(std::string name, Body body) {
  return CommandCall{std::move(name), std::move(body), {}, nullptr, {}};
}

// Gives the failure text, or "<ok>" so that an unexpected success fails the comparison with a
// readable value.
std::string error_of(const auto& result) { return result ? "<ok>" : result.error().text(); }

TEST(ArgumentDecoding, FailureTexts) {
  struct Case {
    const char* name;
    Body body;
    std::string expected_text;  // for the text argument "path"
    std::string expected_number;  // for the number argument "at"
  } cases[] = {
      {"bytes payload", Bytes{1, 2},
       "invalid args `path` for command `kiv_read`: command kiv_read expected a value for key path but the IPC call used a bytes payload",
       "invalid args `at` for command `kiv_read`: command kiv_read expected a value for key at but the IPC call used a bytes payload"},
      {"empty object", Json::object(),
       "invalid args `path` for command `kiv_read`: command kiv_read missing required key path",
       "invalid args `at` for command `kiv_read`: command kiv_read missing required key at"},
      {"array body", Json::array({1}),
       "invalid args `path` for command `kiv_read`: command kiv_read missing required key path",
       "invalid args `at` for command `kiv_read`: command kiv_read missing required key at"},
      {"keys match letter case", Json{{"Path", "a"}, {"AT", 1}},
       "invalid args `path` for command `kiv_read`: command kiv_read missing required key path",
       "invalid args `at` for command `kiv_read`: command kiv_read missing required key at"},
      {"null members", Json{{"path", nullptr}, {"at", nullptr}},
       "invalid args `path` for command `kiv_read`: invalid type: null, expected a string",
       "invalid args `at` for command `kiv_read`: invalid type: null, expected u64"},
      {"swapped types", Json{{"path", 5}, {"at", "5"}},
       "invalid args `path` for command `kiv_read`: invalid type: integer `5`, expected a string",
       "invalid args `at` for command `kiv_read`: invalid type: string \"5\", expected u64"},
      {"negative and fraction", Json{{"path", true}, {"at", -1}},
       "invalid args `path` for command `kiv_read`: invalid type: boolean `true`, expected a string",
       "invalid args `at` for command `kiv_read`: invalid value: integer `-1`, expected u64"},
  };
  // Keys are matched exactly, so "Path" and "AT" count as missing. An array body reports a missing
  // key just as an empty object does.
  for (auto& c : cases) {
    const auto call = call_with("kiv_read", c.body);
    EXPECT_EQ(error_of(arg_text(call, "path")), c.expected_text) << c.name;
    EXPECT_EQ(error_of(arg_number(call, "at")), c.expected_number) << c.name;
  }
}

TEST(ArgumentDecoding, Values) {
  // Here "at" is 2^64−1, the largest u64, and must decode exactly; the extra key "x" is ignored.
  // The JSON text "a\\b" holds a single backslash.
  const auto call = call_with("kiv_read", Json::parse(R"({"path":"a\\b","at":18446744073709551615,"x":1})"));
  EXPECT_EQ(*arg_text(call, "path"), "a\\b");
  EXPECT_EQ(*arg_number(call, "at"), 18446744073709551615u);
  // A fraction is rejected as a floating-point type rather than rounded.
  EXPECT_EQ(error_of(arg_number(call_with("c", Json::parse(R"({"at":1.5})")), "at")),
            "invalid args `at` for command `c`: invalid type: floating point `1.5`, expected u64");
  // One past the u64 limit parses as a double, so the failure names its floating-point form
  // instead of an overflow.
  EXPECT_EQ(error_of(arg_number(call_with("c", Json::parse(R"({"at":18446744073709551616})")), "at")),
            "invalid args `at` for command `c`: invalid type: floating point `1.8446744073709552e+19`, expected u64");
}

// An absent key, a null member and a non-object body all give none; only a bytes body or a bad
// value fails.
TEST(ArgumentDecoding, OptionalNumber) {
  EXPECT_EQ(*arg_optional_number(call_with("c", Json::object()), "n"), std::nullopt);
  EXPECT_EQ(*arg_optional_number(call_with("c", Json{{"n", nullptr}}), "n"), std::nullopt);
  EXPECT_EQ(*arg_optional_number(call_with("c", Json::array()), "n"), std::nullopt);
  EXPECT_EQ(*arg_optional_number(call_with("c", Json{{"n", 3}}), "n"), 3u);
  EXPECT_EQ(error_of(arg_optional_number(call_with("c", Json{{"n", -1}}), "n")),
            "invalid args `n` for command `c`: invalid value: integer `-1`, expected u64");
  EXPECT_EQ(error_of(arg_optional_number(call_with("c", Bytes{}), "n")),
            "invalid args `n` for command `c`: command c expected a value for key n but the IPC call used a bytes payload");
}

}  // namespace
}  // namespace kiv
