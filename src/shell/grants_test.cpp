/*
 * Checks the grant rules against their expected results. The permission test rebuilds every id
 * from its command and allow flag and demands strict name order. The grant test builds a table for
 * a web host with no port, checks that each command has two page entries, then runs a case table
 * through grant_check, where each row says whether that page, window and command should be
 * granted. A second build with a port shows the port is part of the match, and the origin test
 * shows that the scheme and the host together decide the local class.
 */
#include "shell/grants.h"

#include <gtest/gtest.h>

#include <set>

namespace kiv {
namespace {

TEST(PermissionSet, HoldsAnAllowAndADenyPerCommandInNameOrder) {
  const auto set = permission_set();
  ASSERT_EQ(set.size(), 32u);
  EXPECT_EQ(set.front().id, "allow-kiv-ai");
  EXPECT_EQ(set.front().command, "kiv_ai");
  EXPECT_EQ(set.back().id, "deny-kiv-write");
  EXPECT_FALSE(set.back().allow);
  std::set<std::string> ids;
  // Each id sorting strictly after the previous one proves both the order and that no id repeats;
  // the set size check below proves the count a second way.
  for (std::size_t i = 0; i < set.size(); ++i) {
    if (i) {
      EXPECT_LT(set[i - 1].id, set[i].id);
    }
    // The expected id is rebuilt here rather than taken from the code under test: the flag picks
    // the prefix and underscores become hyphens, so deny with kiv_ifc_split gives
    // deny-kiv-ifc-split.
    std::string expected = (set[i].allow ? "allow-" : "deny-") + set[i].command;
    for (char& c : expected) c = c == '_' ? '-' : c;
    EXPECT_EQ(set[i].id, expected);
    ids.insert(set[i].id);
  }
  EXPECT_EQ(ids.size(), 32u);
  EXPECT_TRUE(ids.count("allow-kiv-pdf-write"));
  EXPECT_TRUE(ids.count("deny-kiv-ifc-split"));
}

// One row of the table: the page text must parse as a URL, and the window label is passed as both
// the window label and the web view label.
struct GrantCase {
  const char* name;
  const char* command;
  const char* page;
  const char* window;
  bool granted;
};

// The rows expect the host to match in any letter case, and an explicit port 443 to match a
// pattern with no port, while window labels and command names must match exactly, so Main and
// KIV_PDF_COUNT are refused.
const GrantCase kGrantCases[] = {
    {"web host, any path and query", "kiv_pdf_count", "https://kiv.example/pdf?x=1#y", "main",
     true},
    {"web host root", "kiv_list", "https://kiv.example", "main", true},
    {"www host", "kiv_pdf_count", "https://www.kiv.example/a/b", "main", true},
    {"host in capitals", "kiv_pdf_count", "https://KIV.Example/pdf", "main", true},
    {"explicit default port", "kiv_pdf_count", "https://kiv.example:443/pdf", "main", true},
    {"every one of the sixteen", "kiv_ifc_split", "https://kiv.example/", "main", true},
    {"plain HTTP", "kiv_pdf_count", "http://kiv.example/pdf", "main", false},
    {"other port", "kiv_pdf_count", "https://kiv.example:8443/pdf", "main", false},
    {"other sub-domain", "kiv_pdf_count", "https://app.kiv.example/pdf", "main", false},
    {"sub-domain of www", "kiv_pdf_count", "https://a.www.kiv.example/", "main", false},
    {"name merely ending in the host", "kiv_pdf_count", "https://evilkiv.example/", "main", false},
    {"host as a prefix", "kiv_pdf_count", "https://kiv.example.evil.test/", "main", false},
    {"other allowed host", "kiv_pdf_count", "https://accounts.google.com/", "main", false},
    {"local page", "kiv_pdf_count", "kiv://localhost/index.html", "main", false},
    {"the bridge's own origin", "kiv_pdf_count", "ipc://localhost", "main", false},
    {"other window", "kiv_pdf_count", "https://kiv.example/pdf", "popup", false},
    {"window label in capitals", "kiv_pdf_count", "https://kiv.example/pdf", "Main", false},
    {"unknown name", "kiv_nothing", "https://kiv.example/pdf", "main", false},
    {"service command", "plugin:dialog|message", "https://kiv.example/pdf", "main", false},
    {"command in capitals", "KIV_PDF_COUNT", "https://kiv.example/pdf", "main", false},
};

TEST(GrantCheck, GrantsTheSixteenToMainOnTheWebHostOnly) {
  const GrantTable table = grant_table_build("kiv.example", std::nullopt);
  EXPECT_EQ(table.size(), 16u);
  for (const auto& [command, entries] : table) {
    // Two entries per command, the bare host before the www host, following the order of the
    // prefixes that grant_table_build loops over.
    ASSERT_EQ(entries.size(), 2u) << command;
    EXPECT_EQ(entries[0].page.text(), "https://kiv.example/*");
    EXPECT_EQ(entries[1].page.text(), "https://www.kiv.example/*");
  }
  for (const auto& c : kGrantCases) {
    auto page = url_parse(c.page);
    ASSERT_TRUE(page) << c.name;
    EXPECT_EQ(grant_check(table, c.command, *page, c.window, c.window), c.granted) << c.name;
  }
}

TEST(GrantCheck, TestBuildsGrantTheirPortOnly) {
  const GrantTable table = grant_table_build("localhost", 8443);
  auto with_port = url_parse("https://localhost:8443/pdf");
  auto without = url_parse("https://localhost/pdf");
  ASSERT_TRUE(with_port && without);
  EXPECT_TRUE(grant_check(table, "kiv_read", *with_port, "main", "main"));
  EXPECT_FALSE(grant_check(table, "kiv_read", *without, "main", "main"));
}

TEST(OriginClass, OwnSchemesOnLocalhostAreLocal) {
  const std::pair<const char*, OriginClass> cases[] = {
      {"kiv://localhost/index.html", OriginClass::kLocal},
      {"ipc://localhost/kiv_list", OriginClass::kLocal},
      {"kiv://elsewhere/index.html", OriginClass::kRemote},
      {"https://localhost/", OriginClass::kRemote},
      {"https://kiv.example/", OriginClass::kRemote},
  };
  for (const auto& [text, expected] : cases) {
    auto url = url_parse(text);
    ASSERT_TRUE(url) << text;
    EXPECT_EQ(origin_class(*url), expected) << text;
  }
}

}  // namespace
}  // namespace kiv
