/*
 * Tests RegionCache::lend against real shared regions. Each lend gets a dup of a region's
 * descriptor, as the web process would send one, because lend takes the descriptor over and the
 * test's own region must stay open. The first test checks that one memory file is one entry, lent
 * to one call at a time. The second fills the cache past kKept and checks which entries stay.
 */
#include "shell/region_cache.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace kiv {
namespace {

// Stands for a region the web process would send. A failed create or reserve fails the calling
// test through the expectation.
platform::SharedRegion sized_region(std::size_t bytes) {
  auto region = platform::SharedRegion::create();
  EXPECT_TRUE(region && region->reserve(bytes));
  return std::move(*region);
}

TEST(RegionCache, OneMemoryFileIsOneEntryAndOneCallAtATime) {
  RegionCache cache;
  platform::SharedRegion sent = sized_region(4096);
  sent.data()[0] = 42;
  const RegionCache::Entry* first = nullptr;
  {
    auto loan = cache.lend(::dup(sent.fd()));
    ASSERT_TRUE(loan);
    first = loan->entry.get();
    ASSERT_TRUE(loan->entry->region.map_at_least(4096));
    EXPECT_EQ(loan->entry->region.data()[0], 42);
    // Sent again while its call runs: refused, and the call keeps it.
    auto again = cache.lend(::dup(sent.fd()));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), EBUSY);
  }
  // The first loan ended with its scope, and its destructor cleared lent, so the same entry can be
  // lent again.
  auto later = cache.lend(::dup(sent.fd()));
  ASSERT_TRUE(later);
  EXPECT_EQ(later->entry.get(), first);
  // Standard input is no sealed memory file, so lend answers EINVAL.
  EXPECT_EQ(cache.lend(::dup(STDIN_FILENO)).error(), EINVAL);
}

TEST(RegionCache, KeepsTheMostRecentlyUsedAndEveryLentRegion) {
  RegionCache cache;
  std::vector<platform::SharedRegion> regions;
  // kKept + 2 regions: region 0 stays lent, and the other kKept + 1 are each lent and given back.
  // With kKept 8, lending regions 8 and 9 pushes the count to 9, and each time the oldest idle
  // entry is dropped (regions 1, then 2), while region 0 is skipped because it is lent.
  for (std::size_t i = 0; i < RegionCache::kKept + 2; ++i) regions.push_back(sized_region(4096));
  auto held = cache.lend(::dup(regions[0].fd()));  // lent the whole time
  ASSERT_TRUE(held);
  std::vector<const RegionCache::Entry*> entries;
  for (std::size_t i = 1; i < regions.size(); ++i) {
    auto loan = cache.lend(::dup(regions[i].fd()));
    ASSERT_TRUE(loan);
    entries.push_back(loan->entry.get());
  }
  // The oldest idle ones went; the newest and the lent one stayed.
  auto newest = cache.lend(::dup(regions.back().fd()));
  EXPECT_EQ(newest->entry.get(), entries.back());
  EXPECT_EQ(cache.lend(::dup(regions[0].fd())).error(), EBUSY);
  auto oldest = cache.lend(::dup(regions[1].fd()));
  ASSERT_TRUE(oldest);
  // Region 1's entry was dropped, so this lend made a new entry.
  EXPECT_NE(oldest->entry.get(), entries.front());
}

}  // namespace
}  // namespace kiv
