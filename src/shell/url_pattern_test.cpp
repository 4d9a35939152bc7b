#include "shell/url_pattern.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

// Cases after the URL Pattern standard's examples, limited to the syntax the
// program uses (fixed text, "*" and ":name").
struct MatchCase {
  const char* pattern;
  const char* url;
  bool matches;
};

const MatchCase kMatchCases[] = {
    // The grant table's form: any path, query and fragment, default port only.
    {"https://kiv.example/*", "https://kiv.example/", true},
    {"https://kiv.example/*", "https://kiv.example/pdf/view?id=7#p2", true},
    {"https://kiv.example/*", "https://KIV.example:443/x", true},
    {"https://kiv.example/*", "https://u:p@kiv.example/x", true},
    {"https://kiv.example/*", "https://kiv.example:8443/", false},
    {"https://kiv.example/*", "http://kiv.example/", false},
    {"https://kiv.example/*", "https://www.kiv.example/", false},
    {"https://kiv.example/*", "https://evilkiv.example/", false},
    {"https://kiv.example/*", "https://kiv.example.evil/", false},
    {"https://kiv.example:8443/*", "https://kiv.example:8443/pdf", true},
    {"https://kiv.example:8443/*", "https://kiv.example/pdf", false},
    // Fixed paths, named groups, wildcards in the host.
    {"https://example.com/books/:id", "https://example.com/books/123", true},
    {"https://example.com/books/:id", "https://example.com/books", false},
    {"https://example.com/books/:id", "https://example.com/books/1/2", false},
    {"https://*.example.com/*", "https://a.b.example.com/x", true},
    {"https://*.example.com/*", "https://example.com/x", false},
    {"https://:sub.example.com/*", "https://a.example.com/", true},
    {"https://:sub.example.com/*", "https://a.b.example.com/", false},
    {"https://example.com/*.png", "https://example.com/a/b.png", true},
    {"https://example.com/*.png", "https://example.com/a/b.jpg", false},
    // Given search and hash are matched; left out before a given one means empty.
    {"https://example.com/?q=1", "https://example.com/?q=1", true},
    {"https://example.com/?q=1", "https://example.com/?q=2", false},
    {"https://example.com/?q=1", "https://example.com/a?q=1", false},
    {"https://example.com#top", "https://example.com/#top", true},
    {"https://example.com#top", "https://example.com/?x#top", false},
    {"https://example.com/a", "https://example.com/a?anything#at-all", true},
    // Escapes make pattern characters plain.
    {"https://example.com/a\\*b", "https://example.com/a*b", true},
    {"https://example.com/a\\*b", "https://example.com/axxb", false},
    // Protocol patterns and URLs without a host.
    {"http*://example.com/*", "http://example.com/", true},
    {"http*://example.com/*", "https://example.com/", true},
    {"data:*", "data:text/plain,x", true},
    {"data:*", "about:blank", false},
};

TEST(UrlPattern, MatchesLikeTheStandard) {
  for (const auto& c : kMatchCases) {
    auto pattern = UrlPattern::parse(c.pattern);
    ASSERT_TRUE(pattern) << c.pattern << ": " << pattern.error();
    auto url = url_parse(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(pattern->matches(*url), c.matches) << c.pattern << " against " << c.url;
  }
}

TEST(UrlPattern, RefusesWhatItCannotRead) {
  const std::pair<const char*, const char*> cases[] = {
      {"kiv.example/*", "pattern without a protocol"},
      {":/x", "pattern without a protocol"},
      {"https://example.com/(\\d+)", "unsupported pattern syntax at \"(\""},
      {"https://example.com/{a}?", "unsupported pattern syntax at \"{\""},
      {"https://example.com/:", "pattern group without a name"},
      {"https://example.com/a\\", "pattern ends in an escape"},
  };
  for (const auto& [text, failure] : cases) {
    auto pattern = UrlPattern::parse(text);
    ASSERT_FALSE(pattern) << text;
    EXPECT_EQ(pattern.error(), failure) << text;
  }
}

TEST(GlobMatch, MatchesLabels) {
  const struct {
    const char* pattern;
    const char* text;
    bool matches;
  } cases[] = {
      {"main", "main", true},     {"main", "Main", false},    {"main", "main2", false},
      {"main", "", false},        {"main*", "main2", true},   {"*", "", true},
      {"m?in", "main", true},     {"m?in", "min", false},     {"*-popup-*", "a-popup-1", true},
      {"a*b*c", "aXbYbZc", true}, {"a*b*c", "aXbYbZ", false}, {"", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(glob_match(c.pattern, c.text), c.matches) << c.pattern << " / " << c.text;
  }
}

}  // namespace
}  // namespace kiv
