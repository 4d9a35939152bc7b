/*
 * Checks debian_version_compare against a table of pairs in both directions. Where dpkg is
 * installed, it also asks dpkg to confirm the same relations.
 */
#include "update/deb_version.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace kiv {
namespace {

// Reduces a comparison result to -1, 0 or 1, since the function returns differences of any size.
int sign(int n) { return (n > 0) - (n < 0); }

// Each pair in the order dpkg gives it; a sample of them is checked against
// dpkg itself where it is installed.
TEST(DebVersion, OrdersAsDpkgDoes) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"1.3.0", "1.3.0", 0},
      {"1.3.0", "1.4.0", -1},
      {"1.10.0", "1.9.0", 1},
      {"1.3.0~rc.1", "1.3.0", -1},
      {"1.3.0~rc.1", "1.3.0~rc.2", -1},
      {"1.3.0~rc.2", "1.3.0~rc.10", -1},
      {"1.3.0~~", "1.3.0~", -1},
      {"1.3.0", "1.3.0+build.5", -1},
      {"1.3.0a", "1.3.0+", -1},
      {"1.3.0", "1.3.0-1", -1},
      {"1.3.0-1", "1.3.0-2", -1},
      {"1.3.0-10", "1.3.0-9", 1},
      {"1:1.0", "2.0", 1},
      {"0:2.0", "2.0", 0},
      {"010", "10", 0},
      {"1.2.2", "1.2.10", -1},
      {"1.0-1~bpo1", "1.0-1", -1},
      {"", "0", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sign(debian_version_compare(c.a, c.b)), c.order) << c.a << " " << c.b;
    // Swapping the arguments must flip the sign.
    EXPECT_EQ(sign(debian_version_compare(c.b, c.a)), -c.order) << c.b << " " << c.a;
  }
  // dpkg --compare-versions exits with status 0 when the relation holds. The row with an empty
  // version is not passed to it.
  if (std::system("test -x /usr/bin/dpkg") != 0) return;
  for (const auto& c : cases) {
    if (c.a[0] == '\0') continue;
    const char* relation = c.order < 0 ? "lt" : c.order == 0 ? "eq" : "gt";
    const std::string command = std::string("/usr/bin/dpkg --compare-versions '") + c.a + "' " +
                                relation + " '" + c.b + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
  }
}

}  // namespace
}  // namespace kiv
