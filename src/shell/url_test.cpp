#include "shell/url.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

// Cases drawn from the URL Standard's examples and its web-platform tests.
struct ParseCase {
  const char* input;
  const char* href;  // nullptr: the parse must fail with `failure`
  const char* host;
  const char* failure;
};

const ParseCase kParseCases[] = {
    // Scheme and host are lower-cased, default ports dropped, empty paths become "/".
    {"HTTPS://Kiv.Example/pdf", "https://kiv.example/pdf", "kiv.example", nullptr},
    {"https://kiv.example:443", "https://kiv.example/", "kiv.example", nullptr},
    {"http://kiv.example:80/a", "http://kiv.example/a", "kiv.example", nullptr},
    {"https://kiv.example:8443/", "https://kiv.example:8443/", "kiv.example", nullptr},
    {"https://kiv.example:/x", "https://kiv.example/x", "kiv.example", nullptr},
    {"ws://h:80/", "ws://h/", "h", nullptr},
    // Leading and trailing spaces and controls go; tabs and newlines anywhere.
    {"  https://kiv.example/p\tath\n  ", "https://kiv.example/path", "kiv.example", nullptr},
    // Credentials: the last "@" splits them from the host.
    {"https://user:pa%20ss@kiv.example/", "https://user:pa%20ss@kiv.example/", "kiv.example",
     nullptr},
    {"https://a@b@kiv.example/", "https://a%40b@kiv.example/", "kiv.example", nullptr},
    {"https://:@kiv.example/", "https://kiv.example/", "kiv.example", nullptr},
    // Backslashes and extra slashes of special URLs.
    {"https:\\\\kiv.example\\a\\b", "https://kiv.example/a/b", "kiv.example", nullptr},
    {"https:kiv.example/x", "https://kiv.example/x", "kiv.example", nullptr},
    {"https:////kiv.example/x", "https://kiv.example/x", "kiv.example", nullptr},
    // Dot segments.
    {"https://h/a/./b/../c", "https://h/a/c", "h", nullptr},
    {"https://h/a/%2e%2E/b/.", "https://h/b/", "h", nullptr},
    {"https://h/../../x", "https://h/x", "h", nullptr},
    // Percent-encoding of path, query and fragment.
    {"https://h/a b<>\"`{}", "https://h/a%20b%3C%3E%22%60%7B%7D", "h", nullptr},
    {"https://h/?q=a b'#f g`", "https://h/?q=a%20b%27#f%20g%60", "h", nullptr},
    {"https://h/\xC3\xA4?\xC3\xA4#\xC3\xA4", "https://h/%C3%A4?%C3%A4#%C3%A4", "h", nullptr},
    {"https://h?x#y?z", "https://h/?x#y?z", "h", nullptr},
    {"https://h/p?", "https://h/p?", "h", nullptr},
    // International names in their ASCII form.
    {"https://B\xC3\xBC"
     "cher.example/",
     "https://xn--bcher-kva.example/", "xn--bcher-kva.example", nullptr},
    {"https://%6Biv.example/", "https://kiv.example/", "kiv.example", nullptr},
    {"https://fa\xC3\x9F.example/", "https://xn--fa-hia.example/", "xn--fa-hia.example", nullptr},
    {"https://\xE2\x84\xAAiv.example/", "https://kiv.example/", "kiv.example", nullptr},
    {"https://a\xE3\x80\x82kiv.example/", "https://a.kiv.example/", "a.kiv.example", nullptr},
    // IPv4 in all its written forms.
    {"http://192.168.0.1/", "http://192.168.0.1/", "192.168.0.1", nullptr},
    {"http://0x7f.1/", "http://127.0.0.1/", "127.0.0.1", nullptr},
    {"http://0300.0250.0.1/", "http://192.168.0.1/", "192.168.0.1", nullptr},
    {"http://3232235521/", "http://192.168.0.1/", "192.168.0.1", nullptr},
    {"http://127.1./", "http://127.0.0.1/", "127.0.0.1", nullptr},
    {"https://1.2.3.4.5/", nullptr, nullptr, "invalid IPv4 address"},
    {"https://256.0.0.1/", nullptr, nullptr, "invalid IPv4 address"},
    {"https://4294967296/", nullptr, nullptr, "invalid IPv4 address"},
    {"https://kiv.09/", nullptr, nullptr, "invalid IPv4 address"},
    {"https://kiv.0x/", nullptr, nullptr, "invalid IPv4 address"},
    // IPv6, compressed and with embedded IPv4.
    {"http://[::1]:8080/", "http://[::1]:8080/", "[::1]", nullptr},
    {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/", "[::1]", nullptr},
    {"http://[2001:DB8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/", "[2001:db8::1:0:0:1]",
     nullptr},
    {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/", "[::ffff:c0a8:1]", nullptr},
    {"http://[1:2:3:4:5:6:7:8]/", "http://[1:2:3:4:5:6:7:8]/", "[1:2:3:4:5:6:7:8]", nullptr},
    {"http://[1::2::3]/", nullptr, nullptr, "invalid IPv6 address"},
    {"http://[1:2:3:4:5:6:7:8:9]/", nullptr, nullptr, "invalid IPv6 address"},
    {"http://[::1/", nullptr, nullptr, "invalid IPv6 address"},
    {"http://[::1.2.3]/", nullptr, nullptr, "invalid IPv6 address"},
    // Non-special schemes keep their hosts and paths as written.
    {"ipc://localhost/plugin%3Aopener%7Copen_url", "ipc://localhost/plugin%3Aopener%7Copen_url",
     "localhost", nullptr},
    {"ipc://LocalHost/x", "ipc://LocalHost/x", "LocalHost", nullptr},
    {"mailto:Someone@Example.com", "mailto:Someone@Example.com", "", nullptr},
    {"about:blank", "about:blank", "", nullptr},
    {"data:text/plain,a b", "data:text/plain,a b", "", nullptr},
    {"blob:https://kiv.example/1234", "blob:https://kiv.example/1234", "", nullptr},
    {"file:///home/u/a.pdf", "file:///home/u/a.pdf", "", nullptr},
    {"file://localhost/etc", "file:///etc", "", nullptr},
    {"web+kiv:/a/../b", "web+kiv:/b", "", nullptr},
    // Failures.
    {"", nullptr, nullptr, "relative URL without a base"},
    {"/pdf", nullptr, nullptr, "relative URL without a base"},
    {"kiv.example", nullptr, nullptr, "relative URL without a base"},
    {"1http://h/", nullptr, nullptr, "relative URL without a base"},
    {"https://", nullptr, nullptr, "empty host"},
    {"https://user@/", nullptr, nullptr, "empty host"},
    {"https://:443/", nullptr, nullptr, "empty host"},
    {"https://h:65536/", nullptr, nullptr, "invalid port number"},
    {"https://h:8a/", nullptr, nullptr, "invalid port number"},
    {"https://h<st/", nullptr, nullptr, "invalid domain character"},
    {"https://h%00st/", nullptr, nullptr, "invalid domain character"},
    {"https://a%25b/", nullptr, nullptr, "invalid domain character"},
    {"ipc://ho st/", nullptr, nullptr, "invalid host character"},
};

TEST(Url, ParsesAndWritesBack) {
  for (const auto& c : kParseCases) {
    auto url = url_parse(c.input);
    if (!c.href) {
      ASSERT_FALSE(url) << c.input << " parsed as " << url->href();
      EXPECT_EQ(url.error(), c.failure) << c.input;
      continue;
    }
    ASSERT_TRUE(url) << c.input << ": " << url.error();
    EXPECT_EQ(url->href(), c.href) << c.input;
    EXPECT_EQ(url->host, c.host) << c.input;
    // Written-out URLs parse to themselves.
    auto again = url_parse(url->href());
    ASSERT_TRUE(again) << c.href;
    EXPECT_EQ(again->href(), c.href);
  }
}

TEST(Url, SplitsComponents) {
  auto url = url_parse("https://u:p@kiv.example:8443/a/b?x=1#top");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "u");
  EXPECT_EQ(url->password, "p");
  EXPECT_EQ(url->host_kind, HostKind::kDomain);
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->path, "/a/b");
  EXPECT_EQ(url->query, "x=1");
  EXPECT_EQ(url->fragment, "top");
  EXPECT_EQ(url->origin(), "https://kiv.example:8443");

  auto plain = url_parse("https://kiv.example");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->port, std::nullopt);
  EXPECT_EQ(plain->query, std::nullopt);
  EXPECT_EQ(plain->fragment, std::nullopt);

  struct {
    const char* input;
    HostKind kind;
    const char* origin;
  } kinds[] = {
      {"http://10.0.0.1/", HostKind::kIpv4, "http://10.0.0.1"},
      {"http://[::1]/", HostKind::kIpv6, "http://[::1]"},
      {"ipc://localhost/x", HostKind::kOpaque, "null"},
      {"ipc:///x", HostKind::kEmpty, "null"},
      {"mailto:a@b", HostKind::kNone, "null"},
      {"blob:https://kiv.example/9", HostKind::kNone, "https://kiv.example"},
  };
  for (const auto& k : kinds) {
    auto parsed = url_parse(k.input);
    ASSERT_TRUE(parsed) << k.input;
    EXPECT_EQ(parsed->host_kind, k.kind) << k.input;
    EXPECT_EQ(parsed->origin(), k.origin) << k.input;
  }
}

}  // namespace
}  // namespace kiv
