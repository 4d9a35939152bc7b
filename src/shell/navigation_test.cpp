#include "shell/navigation.h"

#include <gtest/gtest.h>

#include <vector>

namespace kiv {
namespace {

// Records what would have gone to the system's handler; answers a failure, as
// a desktop without handlers does, which the policy must ignore.
class RecordingOpener final : public LinkOpener {
 public:
  Result<void> open_with_system(const std::string& url) override {
    opened.push_back(url);
    return fail("Operation not supported");
  }
  std::vector<std::string> opened;
};

struct NavigationFixture {
  NavigationFixture() {
    config.web_host = "kiv.example";
    config.allowed_hosts = {"kiv.example", "kiv.hosting.example", "auth.example",
                            "login.microsoftonline.com", "accounts.google.com"};
    app.config = &config;
    app.link_opener = &opener;
  }
  Config config;
  RecordingOpener opener;
  App app;
};

struct PolicyCase {
  const char* url;
  bool navigation_stays;
  NewWindow window;
  const char* handed_on;  // what reaches the system's handler when refused, or ""
};

const PolicyCase kPolicy[] = {
    // Allowed hosts and their sub-domains: everything stays.
    {"https://kiv.example/pdf", true, NewWindow::kAllow, ""},
    {"https://www.kiv.example/", true, NewWindow::kAllow, ""},
    {"https://a.b.kiv.example/", true, NewWindow::kAllow, ""},
    {"https://project.auth.example/login", true, NewWindow::kAllow, ""},
    {"https://kiv.hosting.example/", true, NewWindow::kAllow, ""},
    {"https://login.microsoftonline.com/common/oauth2", true, NewWindow::kAllow, ""},
    {"https://accounts.google.com/o/oauth2", true, NewWindow::kAllow, ""},
    {"HTTPS://ACCOUNTS.Google.COM/", true, NewWindow::kAllow, ""},
    // Other HTTPS hosts: the main window follows, a new window goes out.
    {"https://other.test/", true, NewWindow::kDeny, "https://other.test/"},
    {"https://evilkiv.example/", true, NewWindow::kDeny, "https://evilkiv.example/"},
    {"https://kiv.example.evil.test/", true, NewWindow::kDeny, "https://kiv.example.evil.test/"},
    {"https://127.0.0.1/", true, NewWindow::kDeny, "https://127.0.0.1/"},
    // Schemes allowed without a host test.
    {"about:blank", true, NewWindow::kAllow, ""},
    {"blob:https://kiv.example/5f0c", true, NewWindow::kAllow, ""},
    {"data:text/html,hi", true, NewWindow::kAllow, ""},
    // Plain HTTP, mail and telephone go to the system, written out parsed.
    {"http://kiv.example/pdf", false, NewWindow::kDeny, "http://kiv.example/pdf"},
    {"HTTP://Sign.In.test:80/cb?code=1", false, NewWindow::kDeny, "http://sign.in.test/cb?code=1"},
    {"mailto:team@kiv.example", false, NewWindow::kDeny, "mailto:team@kiv.example"},
    {"tel:+4930123", false, NewWindow::kDeny, "tel:+4930123"},
    // Everything else is cancelled and never handed on: a "file" URL could
    // make the system run a download.
    {"file:///home/u/Downloads/setup.sh", false, NewWindow::kDeny, ""},
    {"kiv://localhost/index.html", false, NewWindow::kDeny, ""},
    {"javascript:alert(1)", false, NewWindow::kDeny, ""},
    {"ftp://files.example/a", false, NewWindow::kDeny, ""},
    {"smb://server/share", false, NewWindow::kDeny, ""},
    {"not a url", false, NewWindow::kDeny, ""},
    {"", false, NewWindow::kDeny, ""},
};

TEST(NavigationPolicy, DecidesNavigationAndNewWindows) {
  for (const auto& c : kPolicy) {
    NavigationFixture navigation;
    EXPECT_EQ(on_navigation(navigation.app, c.url, {.top_page = true}), c.navigation_stays)
        << c.url;
    const auto after_navigation = navigation.opener.opened;
    EXPECT_EQ(on_new_window(navigation.app, c.url), c.window) << c.url;
    const std::string handed = c.handed_on;
    // A navigation that stays hands nothing on; a refused one hands on what a
    // refused new window does.
    std::vector<std::string> expected_navigation;
    if (!c.navigation_stays && !handed.empty()) expected_navigation.push_back(handed);
    EXPECT_EQ(after_navigation, expected_navigation) << c.url;
    std::vector<std::string> expected_all = expected_navigation;
    if (c.window == NewWindow::kDeny && !handed.empty()) expected_all.push_back(handed);
    EXPECT_EQ(navigation.opener.opened, expected_all) << c.url;
  }
}

TEST(NavigationPolicy, ANavigationNotSurelyTheTopPagesReachesTheSystemOnlyByAUserGesture) {
  struct Case {
    const char* name;
    NavigationSource source;
    bool handed;
  } cases[] = {
      {"top page", {.top_page = true, .user_gesture = false}, true},
      {"top page, user gesture", {.top_page = true, .user_gesture = true}, true},
      {"frame or unknown", {.top_page = false, .user_gesture = false}, false},
      {"frame or unknown, user gesture", {.top_page = false, .user_gesture = true}, true},
  };
  for (const auto& c : cases) {
    for (const char* url : {"http://ads.test/frame", "mailto:someone@example.com", "tel:+4930123"}) {
      NavigationFixture navigation;
      EXPECT_FALSE(on_navigation(navigation.app, url, c.source)) << c.name << " " << url;
      EXPECT_EQ(navigation.opener.opened,
                c.handed ? std::vector<std::string>{url} : std::vector<std::string>{})
          << c.name << " " << url;
    }
    // What stays, stays, whoever asked.
    NavigationFixture navigation;
    EXPECT_TRUE(on_navigation(navigation.app, "https://other.test/", c.source)) << c.name;
    EXPECT_TRUE(navigation.opener.opened.empty()) << c.name;
  }
}

TEST(IsAllowedUrl, TestsHostsByteForByteWithTheDotRule) {
  NavigationFixture f;
  const std::pair<const char*, bool> cases[] = {
      {"https://kiv.example/", true},
      {"https://x.kiv.example/", true},
      {"https://xkiv.example/", false},
      {"https://example/", false},
      {"https://kiv.example./", false},
      {"http://kiv.example/", false},
      {"wss://kiv.example/", false},
      {"https://b\xC3\xBC"
       "cher.kiv.example/",
       true},
  };
  for (const auto& [text, allowed] : cases) {
    auto url = url_parse(text);
    ASSERT_TRUE(url) << text;
    EXPECT_EQ(is_allowed_url(f.config, *url), allowed) << text;
  }
}

}  // namespace
}  // namespace kiv
