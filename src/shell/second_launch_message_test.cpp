/*
 * Checks the hand-over text both ways: a table of tagged byte strings against what
 * second_launch_decode makes of them, then second_launch_text's output and its round trip through
 * the decoder.
 */
#include "shell/second_launch_message.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

using namespace std::string_literals;

TEST(SecondLaunchMessage, DecodesBothFormsByTag) {
  struct Case {
    const char* name;
    std::uint32_t tag;
    std::string data;
    std::optional<Forwarded> expected;
  };
  // U+FFFD in UTF-8, which utf8_lossy puts in place of bytes it cannot convert.
  const std::string fffd = "\xEF\xBF\xBD";
  // The "s" suffix keeps the embedded NULs, which a plain literal would cut at the first one. In
  // the older form the NUL ends the text before splitting, so "\0/d|x" leaves an empty folder and
  // no arguments, while "/d||" gives two empty arguments.
  const Case cases[] = {
      {"current form", 1543, "/home/u\0/usr/bin/kiv-pdf\0a.pdf"s,
       Forwarded{{"/usr/bin/kiv-pdf", "a.pdf"}, "/home/u"}},
      {"empty pieces stay, a trailing one too", 1543, "/d\0\0x\0"s,
       Forwarded{{"", "x", ""}, "/d"}},
      {"no separator: folder only", 1543, "/only", Forwarded{{}, "/only"}},
      {"empty data", 1543, "", Forwarded{{}, ""}},
      {"empty folder", 1543, "\0/p\0/abs/a.pdf"s, Forwarded{{"/p", "/abs/a.pdf"}, ""}},
      {"'|' is text in the current form", 1543, "/d|e\0p"s, Forwarded{{"p"}, "/d|e"}},
      {"invalid UTF-8 becomes U+FFFD", 1543, "/d\xff\0a\xc3.pdf"s,
       Forwarded{{"a" + fffd + ".pdf"}, "/d" + fffd}},
      {"older form, bytes after NUL ignored", 1542, "/d|/bin/kiv|b.pdf\0junk|x"s,
       Forwarded{{"/bin/kiv", "b.pdf"}, "/d"}},
      {"older form without NUL", 1542, "/d||", Forwarded{{"", ""}, "/d"}},
      {"older form, NUL first", 1542, "\0/d|x"s, Forwarded{{}, ""}},
      {"other tag", 1544, "/d\0x"s, std::nullopt},
      {"tag zero", 0, "", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(second_launch_decode(c.tag, c.data), c.expected) << c.name;
  }
}

TEST(SecondLaunchMessage, TextIsFolderThenNulAndEachArgument) {
  const std::vector<std::string> args = {"/usr/bin/kiv-pdf", "a.pdf", "", "b c.pdf"};
  const std::string text = second_launch_text("/home/u", args);
  EXPECT_EQ(text, "/home/u\0/usr/bin/kiv-pdf\0a.pdf\0\0b c.pdf"s);
  // The text decodes back to the same folder and arguments, the empty argument included.
  EXPECT_EQ(second_launch_decode(kSecondLaunchTag, text), (Forwarded{args, "/home/u"}));
  // Bytes that are not UTF-8 are replaced before they are sent.
  EXPECT_EQ(second_launch_text("/x\xfe", {"p"}), "/x\xEF\xBF\xBD\0p"s);
  // No folder and no arguments give an empty text, which decodes as an empty folder alone.
  EXPECT_EQ(second_launch_text("", {}), "");
}

}  // namespace
}  // namespace kiv
