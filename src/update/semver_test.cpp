/*
 * Checks that semver_parse accepts and normalises valid versions and refuses malformed ones. It
 * also checks that semver_compare orders a chain of versions strictly in both directions, with
 * each version equal to itself.
 */
#include "update/semver.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

TEST(Semver, ParseAndNormalise) {
  struct Case {
    const char* text;
    const char* normalised;  // nullptr: refused
  } cases[] = {
      {"1.2.3", "1.2.3"},
      {"0.0.0", "0.0.0"},
      {"10.20.30-rc.1+build.007", "10.20.30-rc.1+build.007"},
      {"1.0.0-alpha-beta.x-y", "1.0.0-alpha-beta.x-y"},
      {"1.0.0+20130313144700", "1.0.0+20130313144700"},
      {"18446744073709551615.0.0", "18446744073709551615.0.0"},
      {"18446744073709551616.0.0", nullptr},
      {"1.2", nullptr},
      {"1.2.3.4", nullptr},
      {"01.2.3", nullptr},
      {"1.2.3-01", nullptr},
      {"1.2.3-", nullptr},
      {"1.2.3+", nullptr},
      {"1.2.3-a..b", nullptr},
      {"1.2.3-a_b", nullptr},
      {"1.2.3/..", nullptr},
      {"v1.2.3", nullptr},
      {" 1.2.3", nullptr},
      {"1.-2.3", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const auto v = semver_parse(c.text);
    // A refused text must give no value, and an accepted one must print back exactly as written,
    // so "build.007" keeps its zeros.
    if (c.normalised == nullptr) {
      EXPECT_FALSE(v) << c.text;
    } else {
      ASSERT_TRUE(v) << c.text;
      EXPECT_EQ(v->text(), c.normalised);
    }
  }
}

TEST(Semver, Order) {
  // Each line is strictly smaller than the next.
  const char* ascending[] = {
      "0.9.99",       "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
      "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",   "1.0.0",            "1.0.0+1",
      "1.0.0+2",      "1.0.0+10",      "1.0.0+a",      "1.0.1",            "1.1.0",
      "2.0.0",        "10.0.0",
  };
  // Only neighbours are compared. Because the order is strict, each line is then smaller than
  // every later one.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    const auto a = semver_parse(ascending[i]);
    const auto b = semver_parse(ascending[i + 1]);
    ASSERT_TRUE(a && b) << ascending[i];
    EXPECT_EQ(semver_compare(*a, *b), std::strong_ordering::less)
        << ascending[i] << " < " << ascending[i + 1];
    EXPECT_EQ(semver_compare(*b, *a), std::strong_ordering::greater) << ascending[i];
    // Each version must compare equal to itself, build metadata such as "+a" included.
    EXPECT_EQ(semver_compare(*a, *a), std::strong_ordering::equal) << ascending[i];
  }
}

}  // namespace
}  // namespace kiv
