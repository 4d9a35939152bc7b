/*
 * Runs update_download, and some update_query paths, against a local test server that can serve a
 * file in chunks, drop or fake the length, cut the body, pause, speak TLS and act as a proxy.
 * download() wraps the call: it counts chunks, bytes and end calls and records the distinct totals
 * the progress callback reports. Cases can therefore check the callbacks as well as the bytes or
 * the failure text. release_at points a release and its client at one URL, with settings a test
 * may adjust first. A last table checks content_length_total directly.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>

#include "support/http_test_server.h"
#include "update/http_get.h"
#include "update/update_client.h"

namespace kiv {
namespace {

using test::http_route;
using test::HttpRoute;
using test::HttpTestServer;

// The URL serves both as the client's only endpoint and as the release's download address, so
// update_query(release.client) and update_download reach the same server. The signature is empty
// because no test here verifies one.
UpdateRelease release_at(const std::string& url, const std::string& ca_file = "",
                         const std::function<void(UpdateSettings&)>& adjust = nullptr) {
  UpdateSettings settings;
  settings.endpoints = {url};
  settings.install_mode = "passive";
  settings.ca_file = ca_file;
  // Runs before update_client_make, so changed limits, stall times or certificates take effect in
  // the built client.
  if (adjust) adjust(settings);
  auto client = update_client_make(settings, "1.2.2", {}, {});
  EXPECT_TRUE(client);
  return UpdateRelease{"1.3.0", "1.2.2", url, "", *client};
}

struct Download {
  // Starts as a failure, so a result that was never assigned cannot pass as a package.
  Result<Bytes> bytes = fail("<not run>");
  std::size_t chunks = 0;
  std::uint64_t received = 0;
  std::vector<std::optional<std::uint64_t>> totals;  // distinct, in order
  int ends = 0;
};

Download download(const UpdateRelease& release) {
  Download d;
  d.bytes = update_download(
      release,
      [&](std::size_t n, std::optional<std::uint64_t> total) {
        ++d.chunks;
        d.received += n;
        // A total is added only when it differs from the last one. A reply announcing 300000 on
        // every chunk records just {300000}, and one without a length records {nullopt}.
        if (d.totals.empty() || d.totals.back() != total) d.totals.push_back(total);
      },
      [&] { ++d.ends; });
  return d;
}

std::string binary_package(std::size_t size) {
  std::string out(size, '\0');
  // Deterministic non-text bytes, zero among them (i = 0 gives 0), so the comparison catches any
  // byte that is changed, dropped or cut at a zero.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7919) >> 3);
  return out;
}

TEST(UpdateDownload, RepliesOfARealServer) {
  HttpTestServer server;
  test::TempDir dir;
  // 300000 bytes served in 16384-byte chunks, so every successful case is expected to arrive in
  // more than one chunk.
  const std::string package = binary_package(300000);
  test::write_file(dir / "package", package);
  const auto body = [&](HttpRoute r) {
    r.body_file = (dir / "package").string();
    r.chunk = 16384;
    return r;
  };
  // The exact length, used with a leading "+" in the "plus sign" case.
  const std::string size = std::to_string(package.size());
  struct Case {
    const char* name;
    HttpRoute route;
    std::string error;  // empty: the package arrives
    std::vector<std::optional<std::uint64_t>> totals;
  } cases[] = {
      {"with length", body(http_route(200)), "", {package.size()}},
      {"without length", body([] { auto r = http_route(200); r.no_length = true; return r; }()), "",
       {std::nullopt}},
      // A reply whose length cannot be read has no framing: the HTTP client
      // refuses it rather than guess where the package ends.
      {"bogus length", body(http_route(200, "", {{"Content-Length", "lots"}})),
       "Invalid Content-Length: value", {}},
      {"plus sign", body(http_route(200, "", {{"Content-Length", "+" + size}})), "", {package.size()}},
      {"redirected", http_route(301, "", {{"Location", "/package"}}), "", {package.size()}},
      {"unusual success", body(http_route(299)), "", {package.size()}},
      {"not found", http_route(404, "gone"), "Download request failed with status: 404 Not Found", {}},
      {"server error", body(http_route(500)),
       "Download request failed with status: 500 Internal Server Error", {}},
      {"unknown status", http_route(499), "Download request failed with status: 499", {}},
  };
  // The Location target of the "redirected" case, which serves the same file.
  server.route("/package", body(http_route(200)));
  for (const auto& c : cases) {
    server.route("/p", c.route);
    const auto d = download(release_at(server.url("/p")));
    if (c.error.empty()) {
      ASSERT_TRUE(d.bytes) << c.name << ": " << d.bytes.error().text();
      EXPECT_TRUE(std::string(d.bytes->begin(), d.bytes->end()) == package) << c.name;
      EXPECT_EQ(d.received, package.size()) << c.name;
      EXPECT_GT(d.chunks, 1u) << c.name;
      EXPECT_EQ(d.ends, 1) << c.name;
    } else {
      ASSERT_FALSE(d.bytes) << c.name;
      EXPECT_EQ(d.bytes.error().text(), c.error) << c.name;
      // Failing cases must fail before any progress is reported: no chunk, no end, and an empty
      // list of totals.
      EXPECT_EQ(d.chunks, 0u) << c.name;
      EXPECT_EQ(d.ends, 0) << c.name;
    }
    EXPECT_EQ(d.totals, c.totals) << c.name;
  }
  // The package request asks for raw bytes, not JSON.
  EXPECT_EQ(server.requests()[0]["headers"].value("Accept", ""), "application/octet-stream");
}

TEST(UpdateDownload, BrokenStreamsAndTransportFailures) {
  HttpTestServer server;
  test::TempDir dir;
  test::write_file(dir / "package", binary_package(200000));
  HttpRoute cut = http_route(200);
  cut.body_file = (dir / "package").string();
  cut.chunk = 8192;
  // The cut comes after 50000 of 200000 bytes, so the client reports 150000 bytes remaining.
  cut.cut = 50000;
  server.route("/cut", cut);
  struct Case {
    const char* name;
    std::string url;
    std::string error_part;
  } cases[] = {
      {"cut in the middle", server.url("/cut"), "transfer closed with 150000 bytes remaining"},
      {"refused", "http://127.0.0.1:1/p", "127.0.0.1"},
      {"local file", "file:///etc/hostname", "not supported"},
      {"not a URL", "::", "URL"},
  };
  for (const auto& c : cases) {
    const auto d = download(release_at(c.url));
    ASSERT_FALSE(d.bytes) << c.name;
    EXPECT_NE(d.bytes.error().text().find(c.error_part), std::string::npos)
        << c.name << ": " << d.bytes.error().text();
    // on_end runs only after a whole body, never after a failure.
    EXPECT_EQ(d.ends, 0) << c.name;
  }
}

// Once an address is https, every redirect must stay https: the announcement
// decides which version is offered, so neither it nor the package may be
// fetched in the clear on the way.
TEST(UpdateDownload, RedirectsFromHttpsStayHttps) {
  // One TLS server and one plain server, so redirects can cross between schemes.
  HttpTestServer secure(true);
  HttpTestServer plain;
  secure.route("/p", http_route(200, "MZ over TLS"));
  plain.route("/p", http_route(200, "MZ in the clear"));
  plain.route("/u", http_route(200, R"({"version":"1.3.0","url":"u","signature":"s"})"));
  secure.route("/to-plain", http_route(302, "", {{"Location", plain.url("/p")}}));
  secure.route("/to-plain-query", http_route(301, "", {{"Location", plain.url("/u")}}));
  secure.route("/to-secure", http_route(307, "", {{"Location", secure.url("/p")}}));
  plain.route("/to-secure", http_route(302, "", {{"Location", secure.url("/p")}}));
  struct Case {
    const char* name;
    std::string url;
    std::string expected;  // the package, or the failure text
  } cases[] = {
      {"https to http", secure.url("/to-plain"), kHttpsRedirectLeft},
      {"https to https", secure.url("/to-secure"), "MZ over TLS"},
      {"http to https", plain.url("/to-secure"), "MZ over TLS"},
  };
  for (const auto& c : cases) {
    // The secure server's certificate is trusted through ca_file. A redirect to plain must fail
    // with kHttpsRedirectLeft, while moves from https to https and from http to https succeed.
    const auto d = download(release_at(c.url, secure.ca_file()));
    EXPECT_EQ(d.bytes ? std::string(d.bytes->begin(), d.bytes->end()) : d.bytes.error().text(),
              c.expected)
        << c.name;
  }
  // The query follows the same rule: an https announcement redirected to http is refused.
  const auto query = update_query(release_at(secure.url("/to-plain-query"), secure.ca_file()).client);
  ASSERT_FALSE(query);
  EXPECT_EQ(query.error().text(), kHttpsRedirectLeft);
  // The plain server may see "/to-secure", but never the package or announcement paths.
  for (const auto& request : plain.requests()) {
    EXPECT_NE(request["path"], "/p") << "the package was fetched over http";
    EXPECT_NE(request["path"], "/u") << "the announcement was fetched over http";
  }
}

// A server that stops sending ends the transfer with a clear text; one that
// is slow but steady does not.
TEST(UpdateDownload, AStalledServerEndsTheDownload) {
  HttpTestServer server;
  test::TempDir dir;
  // 4000 bytes in 1000-byte chunks. With a stall limit of 1 second, the 3-second pauses exceed it,
  // while the 0.5-second pauses keep data coming within each second.
  const std::string package = binary_package(4000);
  test::write_file(dir / "package", package);
  const auto paced = [&](std::size_t chunk, double pause) {
    HttpRoute r = http_route(200);
    r.body_file = (dir / "package").string();
    r.chunk = chunk;
    r.pause = pause;
    return r;
  };
  server.route("/stalls", paced(1000, 3.0));
  server.route("/steady", paced(1000, 0.5));
  const auto one_second = [](UpdateSettings& s) { s.stall_seconds = 1; };
  const auto stalled = download(release_at(server.url("/stalls"), "", one_second));
  ASSERT_FALSE(stalled.bytes);
  EXPECT_EQ(stalled.bytes.error().text(), "the update server sent nothing for 1 seconds");
  // A stall ends the transfer like any failure, so on_end is not called.
  EXPECT_EQ(stalled.ends, 0);
  const auto steady = download(release_at(server.url("/steady"), "", one_second));
  ASSERT_TRUE(steady.bytes) << steady.bytes.error().text();
  EXPECT_EQ(steady.bytes->size(), package.size());
  EXPECT_EQ(UpdateSettings().stall_seconds, 30);
}

// The whole package is held in memory, so one beyond the limit is refused as
// soon as its size shows: from the reply's length, or from the bytes.
TEST(UpdateDownload, APackageBeyondTheLimitIsRefused) {
  HttpTestServer server;
  test::TempDir dir;
  constexpr std::size_t kLimit = 1 << 20;
  test::write_file(dir / "at-limit", binary_package(kLimit));
  // One file exactly at the 1 MiB limit and one three times larger, each served with and without a
  // length.
  test::write_file(dir / "beyond", binary_package(3 * kLimit));
  const auto route = [&](const char* file, bool length) {
    HttpRoute r = http_route(200);
    r.body_file = (dir / file).string();
    r.no_length = !length;
    r.chunk = 65536;
    return r;
  };
  struct Case {
    const char* name;
    HttpRoute route;
    bool ok;
    std::size_t max_received;
  } cases[] = {
      {"at the limit", route("at-limit", true), true, kLimit},
      {"at the limit, no length", route("at-limit", false), true, kLimit},
      {"announced beyond", route("beyond", true), false, 0},
      {"received beyond", route("beyond", false), false, kLimit},
  };
  // The limit is lowered to 1 MiB, so the test serves small files instead of 512 MiB.
  const auto limited = [](UpdateSettings& s) { s.max_package_bytes = kLimit; };
  for (const auto& c : cases) {
    server.route("/p", c.route);
    const auto d = download(release_at(server.url("/p"), "", limited));
    EXPECT_EQ(d.bytes.has_value(), c.ok) << c.name;
    if (!c.ok) {
      // The limit is written in MiB; 1 << 20 bytes is shown as "1 MiB".
      EXPECT_EQ(d.bytes.error().text(), "the update package is larger than 1 MiB") << c.name;
      EXPECT_EQ(d.ends, 0) << c.name;
    }
    // An announced oversize is refused before any byte is reported. Without a length, reported
    // bytes never exceed the limit, so the excess is refused before it reaches on_chunk.
    EXPECT_LE(d.received, c.max_received) << c.name;
  }
  EXPECT_EQ(UpdateSettings().max_package_bytes, std::uint64_t{512} << 20);
}

TEST(UpdateDownload, HttpsWithTheServersCertificateOnly) {
  HttpTestServer server(true);
  server.route("/p", http_route(200, "MZ over TLS"));
  server.route("/u", http_route(200, R"({"version":"1.3.0","url":"u","signature":"s"})"));
  const auto d = download(release_at(server.url("/p"), server.ca_file()));
  ASSERT_TRUE(d.bytes) << d.bytes.error().text();
  EXPECT_EQ(std::string(d.bytes->begin(), d.bytes->end()), "MZ over TLS");
  const auto release = update_query(release_at(server.url("/u"), server.ca_file()).client);
  ASSERT_TRUE(release && *release);
  EXPECT_EQ((*release)->version, "1.3.0");

  // The system's store does not know the test's certificate.
  const auto untrusted = download(release_at(server.url("/p")));
  ASSERT_FALSE(untrusted.bytes);
  EXPECT_NE(untrusted.bytes.error().text().find("certificate"), std::string::npos)
      << untrusted.bytes.error().text();
  // The certificate names 127.0.0.1 and localhost, nothing else.
  std::string other_name = server.url("/p");
  other_name.replace(other_name.find("127.0.0.1"), 9, "127.0.0.2");
  EXPECT_FALSE(download(release_at(other_name, server.ca_file())).bytes);
}

// A test build trusts its one certificate for the web host and for nothing
// else: the same server reached under another of the certificate's names is
// checked against the system's store, which does not know it.
TEST(UpdateDownload, TheTestCertificateCountsForTheWebHostOnly) {
  HttpTestServer server(true);
  server.route("/p", http_route(200, "MZ for the web host"));
  const std::string pem = test::read_file(server.ca_file());
  const std::string port = std::to_string(server.port());
  struct Case {
    const char* name;
    std::string url;
    std::string pem;
    std::string host;
    bool ok;
  };
  const Case cases[] = {
      {"the web host", "https://localhost:" + port + "/p", pem, "localhost", true},
      {"its name in capitals", "https://LOCALHOST:" + port + "/p", pem, "localhost", true},
      {"another name of the same server", "https://127.0.0.1:" + port + "/p", pem, "localhost",
       false},
      {"another web host", "https://localhost:" + port + "/p", pem, "kiv.quellin.example", false},
      {"a release build", "https://localhost:" + port + "/p", "", "localhost", false},
  };
  for (const auto& c : cases) {
    UpdateRelease release = release_at(c.url);
    // Copies the settings and rebuilds the client with this case's certificate and web host.
    UpdateSettings settings = release.client->settings;
    settings.test_cert_pem = c.pem;
    settings.test_cert_host = c.host;
    release.client = *update_client_make(settings, "1.2.2", {}, {});
    const auto d = download(release);
    EXPECT_EQ(d.bytes.has_value(), c.ok) << c.name;
    // The text is checked only when a failure was expected and happened; an unexpected success is
    // already reported by the check above.
    if (!c.ok && !d.bytes) {
      EXPECT_NE(d.bytes.error().text().find("certificate"), std::string::npos)
          << c.name << ": " << d.bytes.error().text();
    }
  }
}

// The test server doubles as a proxy: a request it gets for a whole URL came
// through the proxy.
TEST(UpdateDownload, ProxyVariablesInBothLetterCases) {
  HttpTestServer proxy;
  // A route keyed by a whole URL answers only requests that came through the proxy. The ".invalid"
  // host cannot resolve, so a direct attempt fails.
  proxy.route("http://updates.invalid/p", http_route(200, "via proxy"));
  // A proxy address that is expected not to answer, so if it were picked the download would fail.
  const std::string dead = "http://127.0.0.1:1";
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::string>> env;
    bool through_proxy;
  } cases[] = {
      {"upper-case HTTP_PROXY", {{"HTTP_PROXY", proxy.url()}}, true},
      {"lower-case http_proxy", {{"http_proxy", proxy.url()}}, true},
      {"lower case first", {{"http_proxy", proxy.url()}, {"HTTP_PROXY", dead}}, true},
      {"ALL_PROXY", {{"ALL_PROXY", proxy.url()}}, true},
      {"scheme before ALL_PROXY", {{"HTTP_PROXY", proxy.url()}, {"ALL_PROXY", dead}}, true},
      {"NO_PROXY", {{"HTTP_PROXY", proxy.url()}, {"NO_PROXY", "updates.invalid"}}, false},
      {"no_proxy", {{"http_proxy", proxy.url()}, {"no_proxy", ".invalid"}}, false},
      {"none", {}, false},
  };
  // Clearing all eight names before each case keeps one case's proxy from leaking into the next,
  // and clearing them at the end keeps later tests from inheriting one.
  const char* names[] = {"HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy",
                         "HTTPS_PROXY", "https_proxy"};
  for (const auto& c : cases) {
    for (const char* name : names) unsetenv(name);
    // The lower-case name wins over the upper-case one, and a scheme's own variable wins over
    // ALL_PROXY. NO_PROXY and no_proxy match the host itself or a domain suffix.
    for (const auto& [name, value] : c.env) setenv(name, value.c_str(), 1);
    const auto d = download(release_at("http://updates.invalid/p"));
    if (c.through_proxy) {
      ASSERT_TRUE(d.bytes) << c.name << ": " << d.bytes.error().text();
      EXPECT_EQ(std::string(d.bytes->begin(), d.bytes->end()), "via proxy") << c.name;
    } else {
      EXPECT_FALSE(d.bytes) << c.name;
    }
  }
  for (const char* name : names) unsetenv(name);
}

TEST(UpdateDownload, ContentLengthValues) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::uint64_t> total;
  } cases[] = {
      {"0", 0},
      {"1048576", 1048576},
      {"+12", 12},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-5", std::nullopt},
      {"5 ", std::nullopt},
      {"1e3", std::nullopt},
      {"\xd9\xa1", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(content_length_total(c.value), c.total) << c.value.value_or("<none>");
  }
}

}  // namespace
}  // namespace kiv
