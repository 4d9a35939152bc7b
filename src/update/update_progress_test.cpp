/*
 * Checks UpdateProgress against a table of downloads, then checks several user texts word for
 * word. Each case feeds its chunks into a fresh tracker and compares the titles returned, in
 * order, with the expected list.
 */
#include "update/update_progress.h"

#include <gtest/gtest.h>

#include <vector>

namespace kiv {
namespace {

TEST(UpdateProgress, TitlesOfWholeDownloads) {
  constexpr std::uint64_t kMiB = 1048576;
  const auto pct = [](int n) { return "KIV PDF \u00b7 Updating\u2026 " + std::to_string(n) + " %"; };
  const auto mb = [](int n) { return "KIV PDF \u00b7 Updating\u2026 " + std::to_string(n) + " MB"; };
  // Case "percent" traced: with 1000 bytes announced, the running totals 1, 10, 100, 105, 200 and
  // 1000 give 0, 1, 10, 10, 20 and 100 %, and the repeated 10 brings no title.
  struct Case {
    const char* name;
    std::optional<std::uint64_t> total;
    std::vector<std::uint64_t> chunks;
    std::vector<std::string> titles;
  } cases[] = {
      {"percent", 1000, {1, 9, 90, 5, 95, 800}, {pct(0), pct(1), pct(10), pct(20), pct(100)}},
      {"first chunk of nothing", 1000, {0, 0, 10}, {pct(0), pct(1)}},
      {"more than announced", 100, {50, 50, 50, 50}, {pct(50), pct(100)}},
      {"one chunk", 10, {10}, {pct(100)}},
      {"no chunks", 10, {}, {}},
      {"megabytes", std::nullopt, {1000, kMiB - 1000, 1, 2 * kMiB}, {mb(0), mb(1), mb(3)}},
      {"total of zero", 0, {kMiB + 1, 10}, {mb(1)}},
      {"huge", UINT64_MAX, {UINT64_MAX / 2, UINT64_MAX / 2, 1, 1}, {pct(49), pct(99), pct(100)}},
  };
  // Case "huge": the first half gives 49 %, the second 99 %, and the next byte 100 %. The last
  // byte saturates the count and adds no title.
  for (const auto& c : cases) {
    // A new tracker per case, so even a first chunk of 0 bytes returns 0 %.
    UpdateProgress progress("KIV PDF");
    std::vector<std::string> titles;
    for (auto chunk : c.chunks) {
      if (auto title = progress.on_chunk(chunk, c.total)) titles.push_back(*title);
    }
    EXPECT_EQ(titles, c.titles) << c.name;
  }
}

TEST(UpdateProgress, UserTexts) {
  EXPECT_EQ(update_offer_title("KIV"), "KIV update");
  EXPECT_EQ(update_offer_text("KIV PDF", "1.3.0", "1.2.2"),
            "KIV PDF 1.3.0 is ready. You have 1.2.2.\n\nThe update downloads now and its progress "
            "shows in the window title. Then KIV PDF closes, updates and opens again by itself.\n\n"
            "Save your work before you start.");
  EXPECT_EQ(update_installing_title("KIV Velmar"), "KIV Velmar \u00b7 Installing the update\u2026");
  EXPECT_EQ(update_failure_text("KIV", "boom"),
            "The update did not finish. KIV keeps working as it is and will try again next time it "
            "opens.\n\nboom");
}

}  // namespace
}  // namespace kiv
