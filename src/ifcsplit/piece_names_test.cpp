/*
 * Checks piece_file_name against a table of numbers and names: zero padding, one "-" for each
 * separator character, trimming, the "part" fallback, non-ASCII letters and digits, the
 * 40-character cap and invalid UTF-8 bytes.
 */
#include "ifcsplit/piece_names.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

TEST(PieceNames, FileNames) {
  const struct {
    std::uint32_t number;
    std::string name;
    std::string expected;
  } cases[] = {
      {1, "Level 1", "01-Level-1.ifc"},
      {1, "A / B", "01-A---B.ifc"},
      {1, "--A--", "01-A.ifc"},
      {1, "", "01-part.ifc"},
      {2, " / ", "02-part.ifc"},
      {3, "Erdgescho\u00DF", "03-Erdgescho\u00DF.ifc"},
      {4, "T/FDN", "04-T-FDN.ifc"},
      {5, "snake_case.name", "05-snake_case-name.ifc"},
      {6, "\u2167 \u0663 \u00BD \u4E00 \U0001F600", "06-\u2167-\u0663-\u00BD-\u4E00.ifc"},
      {7, std::string(39, 'a') + " b", "07-" + std::string(39, 'a') + "-.ifc"},
      {8, std::string(45, 'a'), "08-" + std::string(40, 'a') + ".ifc"},
      {9,
       "a\xC3\xC3"
       "b",
       "09-a--b.ifc"},
      {10, "x", "10-x.ifc"},
      {100, "x", "100-x.ifc"},
      {65534, "x", "65534-x.ifc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(piece_file_name(c.number, c.name), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace kiv
