#include "platform/shared_region.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/temp_dir.h"

namespace kiv::platform {
namespace {

// What the other process holds: its own descriptor of the same memory file.
SharedRegion other_side(const SharedRegion& region) {
  auto adopted = SharedRegion::adopt(::dup(region.fd()));
  EXPECT_TRUE(adopted);
  return std::move(*adopted);
}

TEST(SharedRegion, BothSidesSeeOneMemoryThatGrowsWithItsContent) {
  auto region = SharedRegion::create();
  ASSERT_TRUE(region);
  ASSERT_TRUE(region->reserve(5));
  std::memcpy(region->data(), "hello", 5);

  SharedRegion other = other_side(*region);
  ASSERT_TRUE(other.map_at_least(5));
  EXPECT_EQ(std::memcmp(other.data(), "hello", 5), 0);
  EXPECT_EQ(other.identity().value(), region->identity().value());

  // The other side grows it; the first follows and keeps what was there.
  ASSERT_TRUE(other.reserve(3 << 20));
  other.data()[(3 << 20) - 1] = 0x7F;
  EXPECT_EQ(region->map_at_least((3 << 20) + 1).error(), EINVAL);
  ASSERT_TRUE(region->map_at_least(3 << 20));
  EXPECT_EQ(std::memcmp(region->data(), "hello", 5), 0);
  EXPECT_EQ(region->data()[(3 << 20) - 1], 0x7F);

  // Sealed: nobody can cut pages away from under a mapping.
  EXPECT_NE(::ftruncate(other.fd(), 0), 0);
}

TEST(SharedRegion, AdoptsOnlyMemoryFilesSealedAgainstShrinking) {
  test::TempDir dir;
  test::write_file(dir / "plain", "on disk");
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  ::close(pipe_ends[1]);
  const struct {
    const char* name;
    int fd;
  } cases[] = {
      {"a file on disk", ::open((dir / "plain").c_str(), O_RDWR | O_CLOEXEC)},
      {"a pipe", pipe_ends[0]},
      {"an unsealed memory file", ::memfd_create("unsealed", MFD_CLOEXEC)},
      {"a memory file that cannot be sealed",
       ::memfd_create("fixed", MFD_CLOEXEC | MFD_ALLOW_SEALING)},
  };
  // Sealed against sealing only: it can still shrink.
  ::fcntl(cases[3].fd, F_ADD_SEALS, F_SEAL_SEAL);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GE(c.fd, 0);
    auto adopted = SharedRegion::adopt(c.fd);
    ASSERT_FALSE(adopted);
    EXPECT_EQ(adopted.error(), EINVAL);
  }
}

}  // namespace
}  // namespace kiv::platform
