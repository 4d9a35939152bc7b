/*
 * Runs the update query against a local HTTP test server and compares its result, flattened to one
 * string by outcome(), with the expected text. Each case either puts a reply on the path that the
 * endpoint template expands to, or gives a list of endpoints, and then builds a fresh client for
 * the running version 1.2.2. Other tests cover the order in which endpoints are tried, release
 * dates parsed straight from an announcement body, and the settings that update_client_make
 * refuses. The server records every request, so tests can also check the headers that were sent
 * and the paths that were actually asked for.
 */
#include "update/update_client.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "support/http_test_server.h"

namespace kiv {
namespace {

using test::http_route;
using test::HttpRoute;
using test::HttpTestServer;

// Builds a client running 1.2.2 in passive mode with the given endpoints and an argument list
// holding only a program path. The default kind "deb" fills the bundle_type placeholder and makes
// the "-deb" platform entry the preferred one.
std::shared_ptr<const UpdateClient> make_client(std::vector<std::string> endpoints,
                                                std::optional<std::string> kind = "deb") {
  UpdateSettings settings;
  settings.endpoints = std::move(endpoints);
  settings.install_mode = "passive";
  settings.installer_kind = std::move(kind);
  auto client = update_client_make(settings, "1.2.2", {"/usr/bin/kiv-pdf"}, {});
  EXPECT_TRUE(client);
  return *client;
}

// A 200 reply whose body is the JSON's dumped text.
HttpRoute json_route(const Json& body) { return http_route(200, body.dump()); }

// The signature text is built from the URL, so an outcome shows which platform entry was picked
// and that its own signature came with it.
Json entry(const std::string& url) { return {{"url", url}, {"signature", "sig of " + url}}; }

// The query's answer as one text: the release's version and address,
// "<none>", or the failure text.
std::string outcome(const Result<std::optional<UpdateRelease>>& r) {
  if (!r) return "error: " + r.error().text();
  if (!*r) return "<none>";
  // The running version is part of the text, so every success also checks that current_version is
  // taken from the client.
  return (*r)->version + " " + (*r)->download_url + " " + (*r)->signature + " (from " +
         (*r)->current_version + ")";
}

// An announcement of exactly `bytes` bytes, padded in its notes.
std::string announcement_of_size(std::size_t bytes) {
  const std::string head = R"({"version":"1.3.0","url":"u","signature":"s","notes":")";
  // The 2 subtracted are the closing quote and brace added after the padding. The head is 54
  // bytes, so for 1 << 20 = 1048576 the padding is 1048520 'n's. Callers must pass at least 56.
  return head + std::string(bytes - head.size() - 2, 'n') + "\"}";
}

TEST(UpdateQuery, AnnouncementsFromARealServer) {
  HttpTestServer server;
  // The platform key the announcement's entries use; an installer kind adds a suffix such as
  // "-deb".
  const std::string key = std::string("linux-") + kUpdateArch;
  struct Case {
    const char* name;
    HttpRoute route;
    std::string expected;
  } cases[] = {
      {"installer kind key", json_route({{"version", "1.3.0"}, {"pub_date", "2025-02-01T10:00:00Z"},
                                         {"platforms", {{key + "-deb", entry("u1")}, {key, entry("u2")}}}}),
       "1.3.0 u1 sig of u1 (from 1.2.2)"},
      {"falls back to target and arch", json_route({{"version", "1.3.0"}, {"platforms", {{key, entry("u2")}}}}),
       "1.3.0 u2 sig of u2 (from 1.2.2)"},
      {"kind entry without signature",
       json_route({{"version", "1.3.0"},
                   {"platforms", {{key + "-deb", {{"url", "u1"}}}, {key, entry("u2")}}}}),
       "1.3.0 u2 sig of u2 (from 1.2.2)"},
      {"no entry for this platform",
       json_route({{"version", "1.3.0"}, {"platforms", {{"windows-x86_64", entry("w")}}}}),
       "error: the release has no package for " + key},
      {"top level", json_route({{"version", "v2.0.0-rc.1"}, {"notes", "n"}, {"url", "u3"}, {"signature", "s"}}),
       "2.0.0-rc.1 u3 s (from 1.2.2)"},
      {"top level without signature", json_route({{"version", "1.3.0"}, {"url", "u3"}}),
       "error: the release has no signature"},
      {"same version", json_route({{"version", "1.2.2"}, {"url", "u"}, {"signature", "s"}}), "<none>"},
      {"same version, platform missing", json_route({{"version", "1.2.2"}, {"platforms", Json::object()}}),
       "<none>"},
      {"older", json_route({{"version", "1.2.1"}, {"url", "u"}, {"signature", "s"}}), "<none>"},
      {"pre-release of the running version", json_route({{"version", "1.2.2-rc.9"}, {"url", "u"}, {"signature", "s"}}),
       "<none>"},
      {"build metadata", json_route({{"version", "1.2.2+7"}, {"url", "u"}, {"signature", "s"}}),
       "1.2.2+7 u s (from 1.2.2)"},
      {"no content", http_route(204), "<none>"},
      {"not found", http_route(404, "{\"version\":\"9.0.0\"}"), std::string("error: ") + kNoValidRelease},
      {"server error", http_route(500), std::string("error: ") + kNoValidRelease},
      {"not JSON", http_route(200, "<html>"), "error: the release JSON is not an object"},
      {"bad version", json_route({{"version", "1.3"}}), "error: the release version is not a semantic version"},
      {"bad date", json_route({{"version", "1.3.0"}, {"pub_date", "yesterday"}, {"url", "u"}, {"signature", "s"}}),
       "error: the release date is not an RFC 3339 date"},
      {"redirected", http_route(302, "", {{"Location", "/moved"}}), "1.4.0 moved s (from 1.2.2)"},
      {"endless reply",
       [] {
         // A notes field of 2 << 20 bytes sent in 64 KiB chunks pushes the body past the 1 MiB
         // cap. The last two cases place that cap exactly: 1 << 20 bytes are accepted, one more is
         // refused.
         auto r = http_route(200, R"({"version":"1.3.0","notes":")" + std::string(2 << 20, 'n') + "\"}");
         r.chunk = 65536;
         return r;
       }(),
       "error: the release JSON is larger than 1 MiB"},
      {"a reply of exactly 1 MiB", http_route(200, announcement_of_size(1 << 20)),
       "1.3.0 u s (from 1.2.2)"},
      {"a reply one byte longer", http_route(200, announcement_of_size((1 << 20) + 1)),
       "error: the release JSON is larger than 1 MiB"},
  };
  // The target of the "redirected" case's Location header, so following the redirect gives 1.4.0
  // from "moved".
  server.route("/moved", json_route({{"version", "1.4.0"}, {"url", "moved"}, {"signature", "s"}}));
  for (const auto& c : cases) {
    // Each case replaces the reply at the expanded path: target linux, this architecture, running
    // version 1.2.2 and kind deb.
    server.route("/linux/" + std::string(kUpdateArch) + "/1.2.2/deb", c.route);
    // update_query fills the double-brace placeholders; the client is rebuilt for each case.
    auto client = make_client({server.url("/{{target}}/{{arch}}/{{current_version}}/{{bundle_type}}")});
    EXPECT_EQ(outcome(update_query(client)), c.expected) << c.name;
  }
  // The first recorded request belongs to the first case; it must ask for JSON and name the
  // running version in its User-Agent.
  const auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0]["headers"].value("Accept", ""), "application/json");
  EXPECT_EQ(requests[0]["headers"].value("User-Agent", ""), "kiv-update-client/1.2.2");
}

// A copy without an installer kind says "unknown" in the address and takes
// only the entry of target and architecture.
TEST(UpdateQuery, WithoutAnInstallerKind) {
  HttpTestServer server;
  const std::string key = std::string("linux-") + kUpdateArch;
  server.route("/linux/" + std::string(kUpdateArch) + "/unknown",
               json_route({{"version", "1.3.0"}, {"platforms", {{key + "-deb", entry("d")}, {key, entry("p")}}}}));
  // This announcement offers only the kind entry, which a client with no installer kind does not
  // use, so the query fails and names the plain key.
  server.route("/only-deb", json_route({{"version", "1.3.0"}, {"platforms", {{key + "-deb", entry("d")}}}}));
  const auto client = make_client({server.url("/{{target}}/{{arch}}/{{bundle_type}}")}, std::nullopt);
  EXPECT_EQ(outcome(update_query(client)), "1.3.0 p sig of p (from 1.2.2)");
  EXPECT_EQ(outcome(update_query(make_client({server.url("/only-deb")}, std::nullopt))),
            "error: the release has no package for " + key);
}

TEST(UpdateQuery, EndpointsInOrder) {
  HttpTestServer server;
  server.route("/good", json_route({{"version", "1.3.0"}, {"url", "u"}, {"signature", "s"}}));
  server.route("/other", json_route({{"version", "1.5.0"}, {"url", "o"}, {"signature", "s"}}));
  // A lone "{" is truncated JSON, a parse failure rather than an HTTP one.
  server.route("/broken", http_route(200, "{"));
  server.route("/none", http_route(204));
  // An endpoint whose connection the tests expect to fail, giving a transport error that names the
  // host.
  const std::string refused = "http://127.0.0.1:1/x";
  struct Case {
    const char* name;
    std::vector<std::string> endpoints;
    std::string expected;
  } cases[] = {
      {"404 then good", {server.url("/missing"), server.url("/good")}, "1.3.0 u s (from 1.2.2)"},
      {"unreachable then good", {refused, server.url("/good")}, "1.3.0 u s (from 1.2.2)"},
      {"broken then good", {server.url("/broken"), server.url("/good")}, "1.3.0 u s (from 1.2.2)"},
      {"first success wins", {server.url("/good"), server.url("/other")}, "1.3.0 u s (from 1.2.2)"},
      {"204 ends the query", {server.url("/none"), server.url("/good")}, "<none>"},
      {"broken then 404", {server.url("/broken"), server.url("/missing")},
       "error: the release JSON is not an object"},
      {"only 404s", {server.url("/missing"), server.url("/missing")},
       std::string("error: ") + kNoValidRelease},
      {"percent-encoded placeholders",
       {server.url("/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D")}, std::string("error: ") + kNoValidRelease},
  };
  // A 404, a transport failure or a broken body moves on to the next endpoint. The first success
  // or a 204 ends the query. A parse failure is kept over a later 404, while 404s alone give
  // kNoValidRelease.
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(update_query(make_client(c.endpoints))), c.expected) << c.name;
  }
  // The unreachable endpoint's failure is the one remembered.
  const auto r = update_query(make_client({server.url("/missing"), refused}));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("127.0.0.1"), std::string::npos) << r.error().text();
  // The percent-encoded case has no route and fails, but the server must still have seen the
  // decoded and expanded path "/linux-<arch>".
  bool replaced = false;
  for (const auto& request : server.requests()) {
    replaced = replaced || request["path"] == "/linux-" + std::string(kUpdateArch);
  }
  EXPECT_TRUE(replaced) << "the percent-encoded placeholders were not replaced";
}

// The release date is an RFC 3339 date and time; the date's text ends
// anywhere, and nothing is read beyond it.
TEST(UpdateQuery, ReleaseDates) {
  // The endpoint is never contacted: announcement_release parses the body that it is given.
  const auto client = make_client({"https://kiv.example/u"});
  const char* dated = "error: the release date is not an RFC 3339 date";
  const struct {
    const char* date;
    const char* expected;
  } cases[] = {
      {"2025-01-31T12:00:00Z", nullptr},
      {"2025-01-31T12:00:00z", nullptr},
      {"2025-01-31t12:00:00.123456+01:00", nullptr},
      {"2025-01-31 12:00:00-11:30", nullptr},
      {"", dated},
      {"2025", dated},
      {"2025-", dated},
      {"2025-01", dated},
      {"2025-01-", dated},
      {"2025-01-31", dated},
      {"2025-01-31T12:00", dated},
      {"2025-01-31T12:00:00", dated},
      {"2025-01-31T12:00:00.Z", dated},
      {"2025-01-31T12:00:00.5", dated},
      {"2025-01-31T12:00:00+0100", dated},
      {"2025-01-31T12:00:00+01:00x", dated},
      {"2025/01/31T12:00:00Z", dated},
  };
  for (const auto& c : cases) {
    const Json body = {{"version", "1.3.0"}, {"pub_date", c.date}, {"url", "u"}, {"signature", "s"}};
    // A null expectation means the date is accepted. Z or z, a T, t or space separator, fractional
    // seconds and colon offsets all pass. Missing parts, an empty fraction, an offset without a
    // colon, trailing text and slashes all fail.
    EXPECT_EQ(outcome(announcement_release(body.dump(), client)),
              c.expected ? c.expected : "1.3.0 u s (from 1.2.2)")
        << c.date;
  }
}

TEST(UpdateClientMake, Refusals) {
  UpdateSettings settings;
  settings.install_mode = "passive";
  // No endpoints is checked before anything else and gives exactly the kNoEndpoints text; empty
  // arguments and hooks are accepted.
  auto r = update_client_make(settings, "1.2.2", {}, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), kNoEndpoints);
  settings.endpoints = {"https://kiv.example/u"};
  // A two-part version is not a semantic version, so the client is refused.
  EXPECT_FALSE(update_client_make(settings, "1.2", {}, {}));
  settings.install_mode = "loud";
  EXPECT_FALSE(update_client_make(settings, "1.2.2", {}, {}));
  // Each of the three modes named in the settings comment is accepted.
  for (const char* mode : {"passive", "basicUi", "quiet"}) {
    settings.install_mode = mode;
    EXPECT_TRUE(update_client_make(settings, "1.2.2", {}, {})) << mode;
  }
}

}  // namespace
}  // namespace kiv
