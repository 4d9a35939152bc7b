/*
 * Tests both calls against real files in a temporary directory. Gathered writes must land whole
 * and in order, and positioned reads must stop at the end of the file and report failures as
 * errors.
 */
#include "platform/vector_io.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace kiv::platform {
namespace {

using Range = std::span<const std::uint8_t>;

Range bytes_of(const std::string& text, std::size_t at, std::size_t length) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()) + at, length};
}

TEST(VectorIo, GatheredWritesKeepOrderBeyondOneSystemCall) {
  test::TempDir dir;
  std::string big(3 << 20, 'x');
  // A letter at a fixed stride, cycling through the alphabet, makes a misplaced or repeated block
  // show up when the file is compared.
  for (std::size_t i = 0; i < big.size(); i += 4099) big[i] = static_cast<char>('a' + i % 26);
  const std::string small = "0123456789";
  struct Case {
    const char* name;
    std::vector<Range> ranges;
  };
  std::vector<Case> cases = {{"none", {}}, {"only empty", {bytes_of(small, 3, 0)}}};
  Case many{"more ranges than one call takes, some empty", {}};
  // 3000 ranges need several writev batches of IOV_MAX entries, and lengths cycle through 0 to 6,
  // so every seventh range is empty.
  for (std::size_t i = 0; i < 3000; ++i) many.ranges.push_back(bytes_of(small, i % 10, i % 7));
  cases.push_back(many);
  cases.push_back({"large and small",
                   {bytes_of(small, 0, 4), bytes_of(big, 0, big.size()), bytes_of(small, 4, 6)}});
  for (const Case& c : cases) {
    auto file = create_fresh_file((dir / "out").string(), 0666);
    ASSERT_TRUE(file);
    std::string expected;
    for (Range r : c.ranges) expected.append(reinterpret_cast<const char*>(r.data()), r.size());
    auto written = write_gather(*file, c.ranges);
    ASSERT_TRUE(written) << c.name;
    EXPECT_EQ(*written, expected.size()) << c.name;
    EXPECT_EQ(test::read_file(dir / "out"), expected) << c.name;
  }
}

TEST(VectorIo, ReadsAtAnOffsetUpToTheEnd) {
  test::TempDir dir;
  test::write_file(dir / "f", "abcdefghij");
  auto file = open_file((dir / "f").string(), OpenMode::kRead);
  ASSERT_TRUE(file);
  std::string buffer(4, '-');
  auto span = std::span(reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size());
  // Offset 3 fills all 4 bytes. Offset 8 finds only 2 before the end and leaves the rest of the
  // buffer as it was. Offset 20 is past the end and reads 0.
  EXPECT_EQ(read_full_at(*file, span, 3), 4u);
  EXPECT_EQ(buffer, "defg");
  EXPECT_EQ(read_full_at(*file, span, 8), 2u);
  EXPECT_EQ(buffer.substr(0, 2), "ij");
  EXPECT_EQ(read_full_at(*file, span, 20), 0u);
  auto writing = open_file((dir / "f").string(), OpenMode::kWriteExisting);
  // A write-only descriptor makes pread fail with EBADF, which comes back as the error and not as
  // a count.
  EXPECT_EQ(read_full_at(*writing, span, 0), std::unexpected(EBADF));
}

}  // namespace
}  // namespace kiv::platform
