/*
 * Tests SourceWindow's loading, growth and end-of-file failures over a 500-byte file, and
 * GatherWriter's ordering and merging of ranges across several flushes. Opening a missing file and
 * creating a file in a missing folder both report the system's error text.
 */
#include "ifcsplit/split_io.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kiv {
namespace {

TEST(SourceWindow, LoadsWhereARangeStartsGrowsForLongOnesAndFailsPastTheEnd) {
  test::TempDir dir;
  std::string content;
  // The letters a to z repeat, so every offset has a known byte to compare against a substr of
  // content.
  for (int i = 0; i < 500; ++i) content += static_cast<char>('a' + i % 26);
  test::write_file(dir / "f", content);
  const struct {
    std::uint64_t offset;
    std::size_t length;
  } ranges[] = {{0, 3}, {3, 16}, {20, 40}, {60, 1}, {100, 5}, {400, 20}, {420, 80}, {10, 5}};
  // Buffers of 1, 7 and 16 bytes force load to grow for longer ranges; 4096 holds the whole file,
  // so the first load serves every later range.
  for (std::size_t buffer : {1u, 7u, 16u, 4096u}) {
    auto window = SourceWindow::open((dir / "f").string(), buffer);
    ASSERT_TRUE(window);
    for (const auto& r : ranges) {
      // Load is called only when the window lacks the range, as a caller would, so a range served
      // from an earlier load is still checked.
      if (!window->holds(r.offset, r.length)) {
        ASSERT_TRUE(window->load(r.offset, r.length));
      }
      EXPECT_EQ(window->view(r.offset, r.length), content.substr(r.offset, r.length))
          << buffer << " at " << r.offset;
    }
    // 499 + 2 passes the end of the 500-byte file, so no window can hold it.
    EXPECT_FALSE(window->holds(499, 2));
    EXPECT_EQ(window->load(499, 2).error().text(), kFailedToFill);
    EXPECT_EQ(window->load(600, 1).error().text(), kFailedToFill);
    // An empty range right at the end of the file is allowed.
    EXPECT_TRUE(window->load(500, 0));
  }
  EXPECT_EQ(SourceWindow::open((dir / "none").string(), 16).error().text(),
            "No such file or directory (os error 2)");
}

TEST(GatherWriter, WritesRangesInOrderAcrossFlushes) {
  test::TempDir dir;
  auto writer = GatherWriter::create((dir / "out").string());
  ASSERT_TRUE(writer);
  // Side-by-side ranges of one text merge; the rest stay apart. More than
  // one write's worth of ranges before a flush.
  const std::string text = "0123456789abcdefghij";
  std::string expected;
  for (int round = 0; round < 3000; ++round) {
    // The start moves by 7 modulo 20 and the length ranges from 0 up to the rest of the text, so
    // some ranges are empty and some start where the last one ended and merge.
    const std::size_t at = static_cast<std::size_t>(round * 7) % text.size();
    const std::size_t length = static_cast<std::size_t>(round) % (text.size() - at + 1);
    writer->add(std::string_view(text).substr(at, length));
    expected += text.substr(at, length);
    if (round % 1000 == 999) {
      // The literal lies outside text and never merges with its neighbours.
      writer->add("\n");
      expected += "\n";
    }
    // A flush in the middle checks that later ranges are appended after the bytes already written.
    if (round == 1500) {
      ASSERT_TRUE(writer->flush());
    }
  }
  ASSERT_TRUE(writer->close());
  EXPECT_EQ(test::read_file(dir / "out"), expected);
  EXPECT_EQ(GatherWriter::create((dir / "no/such").string()).error().text(),
            "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace kiv
