#include "ifcsplit/split_io.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kiv {
namespace {

TEST(SequentialReader, RangesStraddleSkipAndEnd) {
  test::TempDir dir;
  std::string content;
  for (int i = 0; i < 500; ++i) content += static_cast<char>('a' + i % 26);
  test::write_file(dir / "f", content);
  const struct {
    std::uint64_t offset;
    std::size_t length;
  } ranges[] = {{0, 3}, {3, 16}, {20, 40}, {60, 1}, {100, 5}, {400, 20}, {420, 80}};
  for (std::size_t buffer : {1u, 7u, 16u, 4096u}) {
    auto reader = SequentialReader::open((dir / "f").string(), buffer);
    ASSERT_TRUE(reader);
    std::string scratch;
    for (const auto& r : ranges) {
      auto text = reader->read(r.offset, r.length, scratch);
      ASSERT_TRUE(text) << buffer;
      EXPECT_EQ(*text, content.substr(r.offset, r.length)) << buffer << " at " << r.offset;
    }
    // Past the end, also after a skip by seeking.
    auto after = SequentialReader::open((dir / "f").string(), buffer);
    EXPECT_EQ(reader->read(500, 1, scratch).error().text(), kFailedToFill);
    EXPECT_EQ(after->read(600, 1, scratch).error().text(), kFailedToFill);
  }
  EXPECT_EQ(SequentialReader::open((dir / "none").string(), 16).error().text(),
            "No such file or directory (os error 2)");
}

TEST(BufferedWriter, WritesSmallAndLargePiecesInOrder) {
  test::TempDir dir;
  auto writer = BufferedWriter::create((dir / "out").string(), 8);
  ASSERT_TRUE(writer);
  std::string expected;
  for (const std::string& piece : {std::string("abc"), std::string("defgh"), std::string(20, 'x'),
                                   std::string("y"), std::string(8, 'z')}) {
    ASSERT_TRUE(writer->write(piece));
    expected += piece;
  }
  ASSERT_TRUE(writer->close());
  EXPECT_EQ(test::read_file(dir / "out"), expected);

  // Dropped without close: what was buffered still reaches the file.
  {
    auto dropped = BufferedWriter::create((dir / "dropped").string(), 64);
    ASSERT_TRUE(dropped->write("kept"));
  }
  EXPECT_EQ(test::read_file(dir / "dropped"), "kept");
  EXPECT_EQ(BufferedWriter::create((dir / "no/such").string(), 8).error().text(),
            "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace kiv
