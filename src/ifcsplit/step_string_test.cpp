/*
 * Checks step_string_decode against a table of inputs and expected UTF-8 outputs. The table covers
 * bad and partial groups, a missing terminator, surrogate pairs and lone surrogates, doubled
 * apostrophes, and escapes that must stay as they are. It also checks unquote_slice on an empty
 * string and on a named one.
 */
#include "ifcsplit/step_string.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

TEST(StepString, Decode) {
  const struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {"\\X2\\00C400D6\\X0\\", "\u00C4\u00D6"},
      {"\\X2\\D83DDE00\\X0\\", "\U0001F600"},
      {"\\X2\\00410\\X0\\", "A"},
      {"\\X2\\ZZZZ0042\\X0\\", "B"},
      {"\\X2\\0041", "A"},
      {"\\X2\\+041\\X0\\", "A"},
      {"\\X2\\00e4\\X0\\", "\u00E4"},
      {"It''s", "It's"},
      {"''''", "''"},
      {"'''", "''"},
      {"\\X\\C4", "\\X\\C4"},
      {"\\X4\\0001F600\\X0\\ \\S\\D \\PA\\", "\\X4\\0001F600\\X0\\ \\S\\D \\PA\\"},
      {"a\\X2\\D83D\\X0\\\\X2\\DE00\\X0\\b", "a\uFFFD\uFFFDb"},
      {"\\X2\\DE00D83D\\X0\\", "\uFFFD\uFFFD"},
      {"Erdgeschoss \\X2\\00DF\\X0\\ und \\X2\\00FC\\X0\\", "Erdgeschoss \u00DF und \u00FC"},
      {"\\X0\\ alone", "\\X0\\ alone"},
      {"", ""},
  };
  for (const auto& c : cases) {
    // Streaming the input into the failure message names the case that failed.
    EXPECT_EQ(step_string_decode(c.input), c.expected) << c.input;
  }
}

TEST(StepString, UnquoteSlice) {
  EXPECT_EQ(unquote_slice("''"), "");
  EXPECT_EQ(unquote_slice("'Level 1'"), "Level 1");
}

}  // namespace
}  // namespace kiv
