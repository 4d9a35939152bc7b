/*
 * Tests the bridge's three roads for page calls: custom-protocol requests through `handle_ipc`,
 * post-message texts answered by scripts through `handle_post_message`, and the native road
 * through `handle_native`, which returns a `Reply`. `BridgeFixture` builds a test app, a grant
 * table for kiv.example with two extra names, and a bridge holding `kKey`. Each test starts from
 * the well-formed request that `post` or `form` builds and changes one thing. It then checks the
 * status, the body or the script, and the order in which checks fire. It also checks that wrong
 * keys are dropped with no answer, that channel data goes only to the document that asked, and the
 * byte, header and JSON-depth bounds.
 */
#include "shell/bridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <optional>

#include "shell/body_limits.h"
#include "shell/grants.h"
#include "shell/page_json.h"
#include "shell/page_names.h"
#include "shell/post_message.h"
#include "support/answer_of.h"
#include "support/test_app.h"

namespace kiv {
namespace {

// The launch key the bridge is built with. It is 20 characters, so the tests make wrong keys by
// changing the last character, dropping it or adding one.
constexpr std::string_view kKey = "0123456789abcdefghij";
// The calling document's number, as the web-process extension gives it.
constexpr std::uint64_t kDocument = 0x5eed5eed5eed5eedull;

// Copies byte for byte, so NUL and 0xFF bytes survive in comparisons.
std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string header_of(const IpcResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    if (ascii_iequals(key, name)) return value;
  }
  return "<none>";
}

// A bridge over a test application whose web host is kiv.example, with the
// real grant table plus two names the command table does not know.
struct BridgeFixture {
  // Copies kiv_list's grant entry to two names the command table lacks, so those calls get past
  // the ACL and reach the "not found" answers. `at` throws if kiv_list has no entry.
  BridgeFixture() {
    auto extra = grants.at("kiv_list");
    grants.emplace("kiv_missing", extra);
    grants.emplace("plugin:opener|open_url", extra);
  }

  // Declared before `grants` and `bridge`; members are built in declaration order, so `test.app`
  // exists by the time the bridge takes it.
  test::TestApp test;
  GrantTable grants = grant_table_build("kiv.example", std::nullopt);
  Bridge bridge{test.app, grants, std::string(kKey)};

  // A request as the web view hands over a page's invoke of the command.
  IpcRequest post(std::string command, std::string body = "{}") {
    // Callback 11 and error 22 match the ids that `form` uses, so replies on every road name the
    // same two numbers.
    IpcRequest request;
    request.method = "POST";
    // The command is appended exactly as given, so tests can pass percent-escaped names, which the
    // bridge decodes before the ACL check.
    request.url = std::string(kIpcEndpoint) + command;
    Headers headers;
    headers.add("Content-Type", "application/json");
    headers.add(std::string(kCallbackHeader), "11");
    headers.add(std::string(kErrorHeader), "22");
    headers.add(std::string(kInvokeKeyHeader), std::string(kKey));
    // Origin and page URL both sit on kiv.example, so this request passes the grants unless a test
    // changes one of them.
    headers.add("Origin", "https://kiv.example");
    headers.add("Referer", "https://kiv.example/pdf");
    request.headers = headers_of(std::move(headers));
    request.body = body_of(Bytes(body.begin(), body.end()));
    request.window_label = "main";
    request.page_url = "https://kiv.example/pdf";
    return request;
  }

  // The response, or none when the bridge never answered. The responder must
  // be released either way, so that the web view's request is not kept.
  std::optional<IpcResponse> send(IpcRequest request) {
    // The lambda captures `request` by reference and moves it into `handle_ipc`. The optional is
    // empty when `respond` was never called.
    return test::answer_of<IpcResponse>(
        [&](auto respond) { bridge.handle_ipc(std::move(request), respond); });
  }

  // The reply to a call of the native road, or none when it was dropped.
  std::optional<Reply> native(const std::string& text, std::optional<Bytes> raw = std::nullopt,
                              std::string page = "https://kiv.example/pdf",
                              std::uint64_t document = kDocument) {
    // Left empty when no raw bytes are given. When bytes are given, each call returns a copy of
    // the captured bytes.
    RawBodyReader reader;
    if (raw) reader = [bytes = std::move(*raw)]() -> Result<Bytes> { return bytes; };
    return test::answer_of<Reply>([&](auto respond) {
      bridge.handle_native(text, std::move(reader), "main", page, document, Responder(respond));
    });
  }

  // The scripts the bridge sends the page for a post-message text.
  std::vector<std::string> message(const std::string& text,
                                   std::string page = "https://kiv.example/pdf",
                                   std::string label = "main", bool alive = true) {
    // Both are held by shared pointers, so a callback that runs later from a task still finds them
    // alive after this call has returned.
    auto scripts = std::make_shared<std::vector<std::string>>();
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    bridge.handle_post_message(text, label, page, kDocument, alive,
                               [scripts, done](std::string script) {
                                 scripts->push_back(std::move(script));
                                 // A promise can be set only once, so a second script for the same
                                 // call would throw `std::future_error`. The tests expect exactly
                                 // one script or none.
                                 done->set_value();
                               });
    // Commands that run at once have answered by now; give tasks a moment.
    future.wait_for(std::chrono::milliseconds(scripts->empty() ? 200 : 0));
    return *scripts;
  }
};

// Builds the object form of a message text. Example: `form("kiv_folder", "{}", true)` gives
// `{"cmd":"kiv_folder","callback":11,"error":22,"options":{"headers":{},"customProtocolIpcBlocked":true},"payload":{},"kivInvokeKey":"0123456789abcdefghij"}`.
// Payload, headers and key are pasted in unescaped, so payload and headers must be JSON text, and
// backslash escapes in the key are read as JSON escapes.
std::string form(std::string cmd, std::string payload, bool blocked,
                 std::string key = std::string(kKey), std::string headers = "{}") {
  return R"({"cmd":")" + cmd + R"(","callback":11,"error":22,"options":{"headers":)" + headers +
         R"(,"customProtocolIpcBlocked":)" + (blocked ? "true" : "false") + R"(},"payload":)" +
         payload + R"(,"kivInvokeKey":")" + key + R"("})";
}

// A command that ran, whether it succeeded or failed, is answered with HTTP 200; its outcome is
// carried in x-kiv-status as "ok" or "error". The `content_type` field must agree with the
// Content-Type header, and the two CORS headers let the page read x-kiv-status.
void expect_reply(const IpcResponse& response, const char* status, const char* type,
                  const std::string& body, const std::string& label) {
  EXPECT_EQ(response.status, 200) << label;
  EXPECT_EQ(header_of(response, "x-kiv-status"), status) << label;
  EXPECT_EQ(response.content_type, type) << label;
  EXPECT_EQ(header_of(response, "Content-Type"), type) << label;
  EXPECT_EQ(header_of(response, "Access-Control-Allow-Origin"), "*") << label;
  EXPECT_EQ(header_of(response, "Access-Control-Expose-Headers"), "x-kiv-status") << label;
  EXPECT_EQ(text_of(response.body), body) << label;
}

TEST(BridgeCustomProtocol, AnswersOptionsAndRefusesOtherMethods) {
  BridgeFixture f;
  auto options = f.post("kiv_folder");
  options.method = "OPTIONS";
  // A preflight is answered with an empty body and Allow-Headers "*", whatever command the URL
  // names.
  auto response = f.send(options);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(header_of(*response, "Access-Control-Allow-Headers"), "*");
  EXPECT_EQ(header_of(*response, "Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(header_of(*response, "Access-Control-Expose-Headers"), "x-kiv-status");
  EXPECT_TRUE(response->body.empty());

  // Methods are compared exactly: lowercase "post" is refused like the other methods.
  for (const char* method : {"GET", "PUT", "DELETE", "post", "HEAD"}) {
    auto request = f.post("kiv_folder");
    request.method = method;
    auto refused = f.send(request);
    ASSERT_TRUE(refused) << method;
    EXPECT_EQ(refused->status, 405) << method;
    EXPECT_EQ(refused->content_type, "text/plain") << method;
    EXPECT_EQ(header_of(*refused, "Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(text_of(refused->body), "only POST and OPTIONS are allowed") << method;
  }

  // A request whose web view is gone still gets an answer, a 500 with a fixed text, rather than
  // being dropped.
  auto orphan = f.post("kiv_folder");
  orphan.webview_alive = false;
  auto gone = f.send(orphan);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->status, 500);
  EXPECT_EQ(text_of(gone->body), "failed to acquire webview reference");
}

// Each case changes one header of a good request (an empty value removes it).
struct HeaderCase {
  const char* header;
  const char* value;
  const char* body;
  const char* answer;
};

// A content type that cannot be parsed gives "unknown content type". A parsed type other than bare
// JSON or octet-stream, parameters included, gives "not implemented" quoting the value. Control
// bytes, 0x7F and non-ASCII bytes in any header make it "not a string". Origin must parse as a
// URL; "null" and port 99999, above 65535, do not. Callback and error ids must be plain decimal
// fitting in 32 bits; 4294967296 is 2^32 and is refused, as are signs, spaces, hex, fractions and
// the empty string.
const HeaderCase kMalformed[] = {
    {"Content-Type", "json", "{}", "unknown content type"},
    {"Content-Type", "application/", "{}", "unknown content type"},
    {"Content-Type", "app lication/json", "{}", "unknown content type"},
    {"Content-Type", "application/json; charset=utf-8", "{}",
     "content type application/json; charset=utf-8 is not implemented"},
    {"Content-Type", "text/plain", "{}", "content type text/plain is not implemented"},
    {"Content-Type", "application/octet-stream;x=1", "",
     "content type application/octet-stream;x=1 is not implemented"},
    {"x-kiv-invoke-key", nullptr, "{}", "missing x-kiv-invoke-key header"},
    {"x-kiv-invoke-key", "key\x01", "{}", "x-kiv-invoke-key header value must be a string"},
    {"Origin", nullptr, "{}", "missing Origin header"},
    {"Origin", "https://kiv.example\x7F", "{}", "Origin header value must be a string"},
    {"Origin", "https://k\xC3\xA4.example", "{}", "Origin header value must be a string"},
    {"Origin", "null", "{}", "Origin header is not a valid URL"},
    {"Origin", "https://kiv.example:99999", "{}", "Origin header is not a valid URL"},
    {"x-kiv-callback", nullptr, "{}", "missing x-kiv-callback header"},
    {"x-kiv-callback", "1\n", "{}", "x-kiv-callback header value must be a string"},
    {"x-kiv-callback", "", "{}", "x-kiv-callback header value must be a numeric string"},
    {"x-kiv-callback", "-1", "{}", "x-kiv-callback header value must be a numeric string"},
    {"x-kiv-callback", "0x10", "{}", "x-kiv-callback header value must be a numeric string"},
    {"x-kiv-callback", "4294967296", "{}", "x-kiv-callback header value must be a numeric string"},
    {"x-kiv-callback", "++1", "{}", "x-kiv-callback header value must be a numeric string"},
    {"x-kiv-callback", " 1", "{}", "x-kiv-callback header value must be a numeric string"},
    {"x-kiv-error", nullptr, "{}", "missing x-kiv-error header"},
    {"x-kiv-error", "\x02", "{}", "x-kiv-error header value must be a string"},
    {"x-kiv-error", "1.5", "{}", "x-kiv-error header value must be a numeric string"},
};

// A response as a row of a table expects it: status 0 means none at all,
// the request dropped.
void expect_answer(const std::optional<IpcResponse>& response, int status, std::string_view answer,
                   const char* name) {
  // Status 0 in a table row means the bridge must not answer at all.
  if (status == 0) {
    EXPECT_FALSE(response) << name;
    return;
  }
  ASSERT_TRUE(response) << name;
  EXPECT_EQ(response->status, status) << name;
  EXPECT_EQ(text_of(response->body), answer) << name;
}

// The request with the header `name` set to `value`, or without it for none.
IpcRequest with_header(IpcRequest request, const char* name, const char* value) {
  // Copies every other header in its order, skipping names that match `name` in any letter case,
  // and then appends the new value last. Replacing a header therefore also moves it to the end.
  Headers headers;
  // `request.headers` is called with a visitor that gets each name and value pair.
  request.headers([&headers, name](std::string_view key, std::string_view old) {
    if (!ascii_iequals(key, name)) headers.add(std::string(key), std::string(old));
  });
  if (value) headers.add(name, value);
  request.headers = headers_of(std::move(headers));
  return request;
}

// The request with one more header after those it has.
void add_header(IpcRequest& request, std::string name, std::string value) {
  // Appends even when the name is already present, so a duplicate header can be built this way.
  Headers headers;
  request.headers([&headers](std::string_view key, std::string_view old) {
    headers.add(std::string(key), std::string(old));
  });
  headers.add(std::move(name), std::move(value));
  request.headers = headers_of(std::move(headers));
}

TEST(BridgeCustomProtocol, RefusesMalformedRequestsWithStatus500) {
  BridgeFixture f;
  for (const auto& c : kMalformed) {
    const std::string label = std::string(c.header) + ": " + (c.value ? c.value : "<missing>");
    // Each row starts from a good `kiv_folder` request, so the only fault is the header the row
    // changes.
    auto response = f.send(with_header(f.post("kiv_folder", c.body), c.header, c.value));
    ASSERT_TRUE(response) << label;
    EXPECT_EQ(response->status, 500) << label;
    EXPECT_EQ(response->content_type, "text/plain") << label;
    EXPECT_EQ(header_of(*response, "Access-Control-Allow-Origin"), "*") << label;
    EXPECT_EQ(header_of(*response, "Access-Control-Expose-Headers"), "x-kiv-status") << label;
    EXPECT_EQ(header_of(*response, "x-kiv-status"), "<none>") << label;
    EXPECT_EQ(text_of(response->body), c.answer) << label;
  }
  // The checks run in order: the first fault is the one reported.
  auto several =
      with_header(with_header(f.post("kiv_folder"), "Origin", nullptr), "x-kiv-callback", nullptr);
  EXPECT_EQ(text_of(f.send(several)->body), "missing Origin header");
  // The body `{"dir":` is 7 characters and ends where a value is expected, so the parser reports
  // column 8.
  auto bad_json = f.send(f.post("kiv_folder", "{\"dir\":"));
  ASSERT_TRUE(bad_json);
  EXPECT_EQ(bad_json->status, 500);
  EXPECT_TRUE(text_of(bad_json->body).starts_with("parse error at line 1, column 8"))
      << text_of(bad_json->body);
}

// A request that fails two checks at once is answered by the one that comes
// first: every header (the content type's kind included), then the key, then
// the grants, then the body.
TEST(BridgeCustomProtocol, ChecksHeadersKeyGrantsAndBodyInThatOrder) {
  BridgeFixture f;
  // The rows show the order. A content type that cannot be parsed is reported before a missing
  // key. A type that parses but is not read waits behind the key and Origin checks. A wrong key
  // drops the call even when the grants would also refuse it. A grant refusal is answered as a 200
  // reply before the broken body is ever parsed.
  const struct {
    const char* name;
    // The headers changed; a null value removes the header.
    std::vector<std::pair<const char*, const char*>> changed;
    int status;  // 0: dropped without an answer
    std::string answer;
  } cases[] = {
      {"unknown content type, no key",
       {{"Content-Type", "json"}, {"x-kiv-invoke-key", nullptr}},
       500,
       "unknown content type"},
      {"no key, unread content type",
       {{"x-kiv-invoke-key", nullptr}, {"Content-Type", "text/plain"}},
       500,
       "missing x-kiv-invoke-key header"},
      {"no Origin, unread content type",
       {{"Origin", nullptr}, {"Content-Type", "text/plain"}},
       500,
       "missing Origin header"},
      {"bad callback, unread content type",
       {{"x-kiv-error", "x"}, {"Content-Type", "text/plain"}},
       500,
       "x-kiv-error header value must be a numeric string"},
      {"wrong key, unread content type",
       {{"x-kiv-invoke-key", "0123456789abcdefghiJ"}, {"Content-Type", "text/plain"}},
       500,
       "content type text/plain is not implemented"},
      {"wrong key, no grant",
       {{"x-kiv-invoke-key", "0123456789abcdefghiJ"}, {"Origin", "https://elsewhere.example"}},
       0,
       ""},
      {"no grant, unread content type",
       {{"Origin", "https://elsewhere.example"}, {"Content-Type", "text/plain"}},
       500,
       "content type text/plain is not implemented"},
      {"no grant, broken body",
       {{"Origin", "https://elsewhere.example"}},
       200,
       "\"Command kiv_list not allowed by ACL\""},
  };
  for (const auto& c : cases) {
    // Every row sends the broken body `{"dir":`, so a row that reached the body would fail there;
    // none of them does.
    IpcRequest request = f.post("kiv_list", "{\"dir\":");
    // The changes are applied in order, and each changed header moves to the end of the list.
    for (const auto& [name, value] : c.changed) request = with_header(request, name, value);
    auto response = f.send(std::move(request));
    expect_answer(response, c.status, c.answer, c.name);
  }
}

// The bound counts every byte of every name and value, and comes before any
// other check.
TEST(BridgeCustomProtocol, RefusesHeadersBeyondTheirBoundFirst) {
  BridgeFixture f;
  const struct {
    const char* name;
    std::size_t beyond;  // bytes beyond the bound
    bool key;
    int status;
    std::string answer;
  } cases[] = {
      {"at the bound", 0, true, 200, "[]"},
      {"one byte beyond", 1, true, 500, kHeadersTooLarge},
      {"one byte beyond, without the key", 1, false, 500, kHeadersTooLarge},
  };
  for (const auto& c : cases) {
    auto request = f.post("kiv_list", R"({"dir":""})");
    if (!c.key) request = with_header(request, "x-kiv-invoke-key", nullptr);
    // Sums the bytes of every name and value already on the request; the separators are not
    // counted.
    std::size_t taken = 0;
    request.headers([&taken](std::string_view name, std::string_view value) {
      taken += name.size() + value.size();
    });
    const std::string name = "x-kiv-fill";
    // The fill's length makes the total come out exactly at the bound plus `beyond`: taken +
    // name.size() + (kMaxHeaderBytes - taken - name.size() + beyond). With beyond 0 the call is
    // answered "[]"; one byte more is refused. The row without a key also gets the size error
    // rather than a silent drop, so the bound is checked before the key.
    add_header(request, name, std::string(kMaxHeaderBytes - taken - name.size() + c.beyond, 'f'));
    auto response = f.send(std::move(request));
    if (c.status == 200) {
      ASSERT_TRUE(response) << c.name;
      expect_reply(*response, "ok", "application/json", c.answer, c.name);
    } else {
      expect_answer(response, c.status, c.answer, c.name);
    }
  }
}

TEST(BridgeCustomProtocol, ReadsBodiesByContentType) {
  BridgeFixture f;
  // The error kiv_list gives when its arguments arrive as a bytes payload instead of JSON.
  const std::string bytes_text =
      "invalid args `dir` for command `kiv_list`: command kiv_list expected a value for key dir "
      "but "
      "the IPC call used a bytes payload";
  // JSON is recognised in any letter case, and an empty JSON body reads as missing arguments
  // rather than as a parse error. An octet-stream body is handed over as bytes even when it reads
  // as JSON. A missing Content-Type, or one carrying a control byte, also yields a bytes payload
  // here rather than a header error.
  const struct {
    const char* content_type;  // nullptr: no header
    const char* body;
    const char* reply;
  } cases[] = {
      {"application/json", R"({"dir":""})", "[]"},
      {"Application/JSON", R"({"dir":""})", "[]"},
      {"application/json", "",
       "\"invalid args `dir` for command `kiv_list`: command kiv_list missing required key dir\""},
      {"application/octet-stream", R"({"dir":""})", nullptr},
      {"application/octet-stream", "", nullptr},
      {nullptr, R"({"dir":""})", nullptr},
      {"application/json\x01", R"({"dir":""})", nullptr},
  };
  for (const auto& c : cases) {
    const std::string label = c.content_type ? c.content_type : "<none>";
    auto response = f.send(with_header(f.post("kiv_list", c.body), "Content-Type", c.content_type));
    ASSERT_TRUE(response) << label;
    // Only the "[]" rows succeed; a null reply means the bytes-payload error, quoted as a JSON
    // string.
    if (c.reply && std::string(c.reply) == "[]") {
      expect_reply(*response, "ok", "application/json", "[]", label);
    } else {
      const std::string expected = c.reply ? c.reply : "\"" + bytes_text + "\"";
      expect_reply(*response, "error", "application/json", expected, label);
    }
  }
}

TEST(BridgeCustomProtocol, RepliesInThreeForms) {
  BridgeFixture f;
  // The file holds a NUL and a 0xFF byte; the length 4 is passed so the string keeps the NUL, and
  // the raw reply must return these bytes unchanged.
  test::write_file(f.test.root() / "a.bin", std::string("\x00\x01\xFFz", 4));
  auto json = f.send(f.post("kiv_list", R"({"dir":""})"));
  ASSERT_TRUE(json);
  EXPECT_EQ(json->status, 200);
  EXPECT_EQ(header_of(*json, "x-kiv-status"), "ok");
  EXPECT_TRUE(text_of(json->body).starts_with("[{\"name\":\"a.bin\"")) << text_of(json->body);

  auto raw = f.send(f.post("kiv_read", R"({"path":"a.bin","at":0,"len":4})"));
  ASSERT_TRUE(raw);
  expect_reply(*raw, "ok", "application/octet-stream", std::string("\x00\x01\xFFz", 4), "raw");

  // A command failure comes back as a JSON string body with status "error" and HTTP 200.
  auto failure = f.send(f.post("kiv_read", R"({"path":"gone.bin","at":0,"len":4})"));
  ASSERT_TRUE(failure);
  expect_reply(*failure, "error", "application/json", "\"not found\"", "failure");
}

TEST(BridgeCustomProtocol, HandsEveryRequestHeaderToTheCommand) {
  BridgeFixture f;
  // kiv_write takes its raw body, "piece", and reads its arguments from the extra headers. The
  // reply 5 is the number of bytes written.
  auto request = f.post("kiv_write", "piece");
  request = with_header(request, "Content-Type", "application/octet-stream");
  add_header(request, "x-kiv-at", "0");
  // The path is percent-escaped and the file lands at notes/day.txt, so the command decodes this
  // header itself.
  add_header(request, "x-kiv-path", "notes%2Fday.txt");
  add_header(request, "x-kiv-last", "1");
  std::filesystem::create_directories(f.test.root() / "notes");
  auto response = f.send(request);
  ASSERT_TRUE(response);
  expect_reply(*response, "ok", "application/json", "5", "write");
  EXPECT_EQ(test::read_file(f.test.root() / "notes" / "day.txt"), "piece");
}

TEST(BridgeCustomProtocol, DropsAWrongKeyWithoutAnyReply) {
  BridgeFixture f;
  // The key with its last character changed, the key one character short, one character long, and
  // empty: none of these gets an answer.
  for (std::string key : {std::string("0123456789abcdefghiJ"), std::string("0123456789abcdefghi"),
                          std::string(kKey) + "k", std::string("")}) {
    auto request = with_header(f.post("kiv_write", "x"), "x-kiv-invoke-key", key.c_str());
    add_header(request, "x-kiv-at", "0");
    add_header(request, "x-kiv-path", "dropped.txt");
    add_header(request, "x-kiv-last", "1");
    // The content type is set last, which also moves it to the end of the headers.
    request = with_header(request, "Content-Type", "application/octet-stream");
    EXPECT_FALSE(f.send(request)) << key;
  }
  // No file exists afterwards, so a dropped call never reached the command.
  EXPECT_FALSE(std::filesystem::exists(f.test.root() / "dropped.txt"));
}

TEST(BridgeCustomProtocol, RefusesWhatTheGrantsDoNotAllow) {
  BridgeFixture f;
  const struct {
    const char* command;  // as it stands in the URL
    const char* origin;
    const char* label;
    const char* answer;
  } cases[] = {
      {"kiv_nothing", "https://kiv.example", "main", "Command kiv_nothing not allowed by ACL"},
      {"plugin%3Adialog%7Cmessage", "https://kiv.example", "main",
       "Command plugin:dialog|message not allowed by ACL"},
      {"kiv_folder", "http://kiv.example", "main", "Command kiv_folder not allowed by ACL"},
      {"kiv_folder", "https://app.kiv.example", "main", "Command kiv_folder not allowed by ACL"},
      {"kiv_folder", "https://accounts.google.com", "main",
       "Command kiv_folder not allowed by ACL"},
      {"kiv_folder", "kiv://localhost", "main", "Command kiv_folder not allowed by ACL"},
      {"kiv_folder", "https://kiv.example", "popup", "Command kiv_folder not allowed by ACL"},
      {"kiv_folder", "https://www.kiv.example", "main", nullptr},
      {"kiv_missing", "https://kiv.example", "main", "Command kiv_missing not found"},
      {"plugin:opener%7Copen_url", "https://kiv.example", "main", "plugin opener not found"},
      {"%E2%82%AC%FF", "https://kiv.example", "main",
       "Command \xE2\x82\xAC\xEF\xBF\xBD not allowed by ACL"},
  };
  for (const auto& c : cases) {
    auto request = with_header(f.post(c.command), "Origin", c.origin);
    request.window_label = c.label;
    auto response = f.send(request);
    ASSERT_TRUE(response) << c.command;
    if (!c.answer) {
      EXPECT_EQ(header_of(*response, "x-kiv-status"), "ok") << c.origin;
      continue;
    }
    expect_reply(*response, "error", "application/json", "\"" + std::string(c.answer) + "\"",
                 std::string(c.command) + " from " + c.origin);
  }
}

TEST(BridgeCustomProtocol, JudgesTheCallerByItsOrigin) {
  // The page URL the web view shows does not stand in for the caller's origin.
  BridgeFixture f;
  // The page URL points at kiv.example, but the Origin header names another host, and the call is
  // refused.
  auto framed = with_header(f.post("kiv_folder"), "Origin", "https://ads.example");
  framed.page_url = "https://kiv.example/pdf";
  auto response = f.send(framed);
  ASSERT_TRUE(response);
  EXPECT_EQ(text_of(response->body), "\"Command kiv_folder not allowed by ACL\"");
}

TEST(BridgePostMessage, AnswersByScript) {
  BridgeFixture f;
  test::write_file(f.test.root() / "a.bin", std::string("\x00\x01\xFF", 3));
  // With customProtocolIpcBlocked set, every result is answered inline by a runCallback script.
  // Raw bytes become a JSON array of numbers, an empty read becomes [], and failures go to error
  // id 22. When it is not set, a plain JSON value such as the folder path is still answered
  // inline. The listing row checks only a prefix, because entries carry more members.
  const struct {
    std::string text;
    std::string script;
  } cases[] = {
      {form("kiv_list", R"({"dir":""})", true),
       R"(window.__KIV_BRIDGE__.runCallback(11, [{"name":"a.bin",)"},
      {form("kiv_read", R"({"path":"a.bin","at":0,"len":3})", true),
       "window.__KIV_BRIDGE__.runCallback(11, [0,1,255]);"},
      {form("kiv_read", R"({"path":"a.bin","at":0,"len":0})", true),
       "window.__KIV_BRIDGE__.runCallback(11, []);"},
      {form("kiv_read", R"({"path":"b.bin","at":0,"len":3})", true),
       R"(window.__KIV_BRIDGE__.runCallback(22, "not found");)"},
      {form("kiv_folder", "{}", false),
       "window.__KIV_BRIDGE__.runCallback(11, " + json_text(Json(f.test.root().string())) + ");"},
      {form("kiv_nothing", "{}", true),
       R"(window.__KIV_BRIDGE__.runCallback(22, "Command kiv_nothing not allowed by ACL");)"},
      {form("kiv_write", "[1,2,3]", true),
       R"(window.__KIV_BRIDGE__.runCallback(22, "raw body expected");)"},
      // The six-element array form.
      {R"(["kiv_read",11,22,{"path":"a.bin","at":1,"len":2},{"customProtocolIpcBlocked":true},")" +
           std::string(kKey) + R"("])",
       "window.__KIV_BRIDGE__.runCallback(11, [1,255]);"},
      // Members in any order, options missing (so not blocked: a number is
      // answered directly), other members ignored.
      {R"({"kivInvokeKey":")" + std::string(kKey) +
           R"(","payload":{},"error":22,"callback":11,"cmd":"kiv_folder","extra":[1]})",
       "window.__KIV_BRIDGE__.runCallback(11, " + json_text(Json(f.test.root().string())) + ");"},
  };
  // Each text must produce exactly one script.
  for (const auto& c : cases) {
    auto scripts = f.message(c.text);
    ASSERT_EQ(scripts.size(), 1u) << c.text;
    EXPECT_TRUE(scripts[0].starts_with(c.script)) << c.text << "\n" << scripts[0];
  }
}

// The number in a channel-data script.
std::string channel_id_of(const std::string& script) {
  const std::string prefix =
      R"(window.__KIV_BRIDGE__.invoke("__kiv_channel_data", {}, {headers: {"x-kiv-channel-id": ")";
  if (!script.starts_with(prefix)) return "<no channel data script: " + script + ">";
  return script.substr(prefix.size(), script.find('"', prefix.size()) - prefix.size());
}

// A message calling the channel-data command with the id in its options headers, the right key,
// and blocked unset.
std::string channel_fetch(const std::string& id) {
  return form("__kiv_channel_data", "{}", false, std::string(kKey),
              R"({"x-kiv-channel-id":")" + id + R"("})");
}

TEST(BridgePostMessage, HoldsStructuredRepliesAsChannelDataForTheCallingDocument) {
  BridgeFixture f;
  test::write_file(f.test.root() / "a.bin", std::string("\x00\x01\xFF", 3));
  const struct {
    std::string text;
    bool bytes;
  } cases[] = {
      {form("kiv_list", R"({"dir":""})", false), false},
      {form("kiv_read", R"({"path":"a.bin","at":0,"len":3})", false), true},
  };
  // When the custom protocol was not blocked, a structured reply (a listing array or raw bytes) is
  // held under an id. The script fetches it with that id and then runs the callback.
  const Reply not_found = CommandError("data not found");
  for (const auto& c : cases) {
    auto scripts = f.message(c.text);
    ASSERT_EQ(scripts.size(), 1u);
    // The script fetches the data through the bridge and then runs the success callback.
    const std::string id = channel_id_of(scripts[0]);
    EXPECT_NE(scripts[0].find("window.__KIV_BRIDGE__.runCallback(11, v)"), std::string::npos);
    EXPECT_NE(scripts[0].find("window.__KIV_BRIDGE__.runCallback(22, e)"), std::string::npos);

    // Neither another document nor the custom protocol, which names none,
    // gets it, even with the key and the right number; the data stays.
    EXPECT_EQ(f.native(channel_fetch(id), std::nullopt, "https://kiv.example/pdf", kDocument + 1),
              not_found);
    // The custom-protocol request carries the right key and the id and is still refused, since
    // that road names document 0.
    auto scheme = f.post("__kiv_channel_data");
    add_header(scheme, "x-kiv-channel-id", id);
    auto response = f.send(scheme);
    ASSERT_TRUE(response);
    expect_reply(*response, "error", "application/json", "\"data not found\"", "custom protocol");

    // The document that asked gets it once; the command needs no grant.
    auto fetched = f.native(channel_fetch(id), std::nullopt, "https://elsewhere.example/");
    // The page is elsewhere.example, which has no grants, yet the fetch succeeds for the right
    // document number.
    ASSERT_TRUE(fetched);
    if (c.bytes) {
      EXPECT_EQ(*fetched, Reply(Bytes{0x00, 0x01, 0xFF}));
    } else {
      ASSERT_TRUE(std::holds_alternative<JsonReply>(*fetched));
      EXPECT_TRUE(std::get<JsonReply>(*fetched).text.starts_with("[{\"name\":\"a.bin\""));
    }
    // A second fetch of the same id finds nothing: the data is handed out at most once.
    EXPECT_EQ(f.native(channel_fetch(id)), not_found);
  }
}

// The custom protocol names no document: its number is 0. Data held for a
// message whose document number is 0 (which the extension never gives, but
// the message carries any number) is for no one, on either road.
TEST(BridgePostMessage, ChannelDataOfDocumentZeroIsForNoOne) {
  BridgeFixture f;
  std::vector<std::string> scripts;
  // Called directly with document 0. The size check right after the call requires this path to
  // produce its script before returning.
  f.bridge.handle_post_message(form("kiv_list", R"({"dir":""})", false), "main",
                               "https://kiv.example/pdf", 0, true,
                               [&scripts](std::string script) { scripts.push_back(script); });
  ASSERT_EQ(scripts.size(), 1u);
  const std::string id = channel_id_of(scripts[0]);
  auto scheme = f.post("__kiv_channel_data");
  add_header(scheme, "x-kiv-channel-id", id);
  auto response = f.send(scheme);
  ASSERT_TRUE(response);
  expect_reply(*response, "error", "application/json", "\"data not found\"", "custom protocol");
  EXPECT_EQ(f.native(channel_fetch(id), std::nullopt, "https://kiv.example/pdf", 0),
            Reply(CommandError("data not found")));
}

TEST(BridgePostMessage, KeepsOnlyTheNewestChannelData) {
  BridgeFixture f;
  std::vector<std::string> ids;
  // Runs kChannelDataKept + 1 calls, one more than is held, so the first id must be gone.
  for (std::size_t i = 0; i <= Bridge::kChannelDataKept; ++i) {
    auto scripts = f.message(form("kiv_list", R"({"dir":""})", false));
    ASSERT_EQ(scripts.size(), 1u);
    ids.push_back(channel_id_of(scripts[0]));
  }
  // Numbers tell nothing of the calls before.
  EXPECT_NE(ids[1], std::to_string(std::stoul(ids[0]) + 1));
  EXPECT_EQ(f.native(channel_fetch(ids.front())), Reply(CommandError("data not found")));
  // Every id after the first is still held and is fetched once each.
  for (std::size_t i = 1; i < ids.size(); ++i) {
    auto fetched = f.native(channel_fetch(ids[i]));
    ASSERT_TRUE(fetched);
    EXPECT_TRUE(std::holds_alternative<JsonReply>(*fetched)) << i;
  }
}

TEST(BridgePostMessage, ChannelDataCommandFailures) {
  BridgeFixture f;
  // An id that is not a plain non-negative number counts as missing. A well-formed number that
  // names nothing gets "data not found".
  const std::pair<const char*, const char*> cases[] = {
      {nullptr, "missing channel id header"},
      {"abc", "missing channel id header"},
      {"-1", "missing channel id header"},
      {"4000000000", "data not found"},
  };
  for (const auto& [id, answer] : cases) {
    auto request = f.post("__kiv_channel_data");
    if (id) add_header(request, "x-kiv-channel-id", id);
    auto response = f.send(request);
    ASSERT_TRUE(response);
    expect_reply(*response, "error", "application/json", "\"" + std::string(answer) + "\"",
                 id ? id : "<none>");
  }
  // Over the message channel the channel-data command is answered by script.
  auto scripts = f.message(
      form("__kiv_channel_data", "{}", false, std::string(kKey), R"({"x-kiv-channel-id":"77"})"));
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0], R"(window.__KIV_BRIDGE__.runCallback(22, "data not found");)");
}

TEST(BridgePostMessage, PassesOptionHeadersToTheCommand) {
  BridgeFixture f;
  // Raw bytes arrive as an array, so the raw-body command refuses them; the
  // headers still arrive, a later name in any letter case replacing an earlier one.
  auto scripts = f.message(form("kiv_write", "[104,105]", true, std::string(kKey),
                                R"({"x-kiv-at":"5","X-KIV-AT":"0","x-kiv-path":"a.txt"})"));
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0], R"(window.__KIV_BRIDGE__.runCallback(22, "raw body expected");)");
}

TEST(BridgePostMessage, ReportsUnreadableFormsOnTheConsole) {
  BridgeFixture f;
  const std::string key(kKey);
  // Each failure to read the form is answered with a console.error script containing the reason.
  // Most rows carry the key "k", which is wrong, and are still answered, so the form is read
  // before the key is checked. The numbers -1, 1.5 and 4294967296 are refused as ids because they
  // are negative, fractional or beyond 32 bits.
  const std::pair<std::string, std::string> cases[] = {
      {"not json", "syntax error while parsing value"},
      {"42", "expected an object or an array of 6 elements"},
      {"{}", "missing field `cmd`"},
      {R"({"cmd":"kiv_folder","callback":1,"error":2,"payload":{}})",
       "missing field `kivInvokeKey`"},
      {R"({"cmd":"kiv_folder","callback":1,"error":2,"kivInvokeKey":"k"})",
       "missing field `payload`"},
      {R"(["kiv_folder",1,2,{},null])", "invalid length 5, expected an array of 6 elements"},
      {R"({"cmd":7,"callback":1,"error":2,"payload":{},"kivInvokeKey":"k"})",
       "invalid type for `cmd`: expected a string"},
      {R"({"cmd":"a","callback":"1","error":2,"payload":{},"kivInvokeKey":"k"})",
       "invalid type for `callback`"},
      {R"({"cmd":"a","callback":-1,"error":2,"payload":{},"kivInvokeKey":"k"})",
       "invalid type for `callback`"},
      {R"({"cmd":"a","callback":1,"error":4294967296,"payload":{},"kivInvokeKey":"k"})",
       "invalid type for `error`"},
      {R"({"cmd":"a","callback":1.5,"error":2,"payload":{},"kivInvokeKey":"k"})",
       "invalid type for `callback`"},
      {R"({"cmd":"a","callback":1,"error":2,"payload":{},"kivInvokeKey":5})",
       "invalid type for `kivInvokeKey`"},
      {R"({"cmd":"a","callback":1,"error":2,"payload":{},"kivInvokeKey":"k","options":[]})",
       "invalid type for `options`"},
      {R"({"cmd":"a","callback":1,"error":2,"payload":{},"kivInvokeKey":"k","options":{"customProtocolIpcBlocked":1}})",
       "invalid type for `customProtocolIpcBlocked`"},
      {R"({"cmd":"a","callback":1,"error":2,"payload":{},"kivInvokeKey":"k","options":{"headers":[]}})",
       "invalid type for `headers`"},
      {R"({"cmd":"a","callback":1,"error":2,"payload":{},"kivInvokeKey":"k","options":{"headers":{"a b":"1"}}})",
       "invalid HTTP header name"},
      {R"({"cmd":"a","callback":1,"error":2,"payload":{},"kivInvokeKey":"k","options":{"headers":{"":"1"}}})",
       "invalid HTTP header name"},
      {R"({"cmd":"a","callback":1,"error":2,"payload":{},"kivInvokeKey":"k","options":{"headers":{"a":"x\ny"}}})",
       "invalid HTTP header value"},
      {R"({"cmd":"a","callback":1,"error":2,"payload":{},"kivInvokeKey":"k","options":{"headers":{"a":1}}})",
       "invalid type for header `a`"},
  };
  for (const auto& [text, failure] : cases) {
    auto scripts = f.message(text);
    ASSERT_EQ(scripts.size(), 1u) << text;
    EXPECT_TRUE(scripts[0].starts_with("console.error(\"")) << scripts[0];
    EXPECT_NE(scripts[0].find(failure), std::string::npos) << text << "\n" << scripts[0];
    EXPECT_TRUE(scripts[0].ends_with("\");")) << scripts[0];
  }
}

TEST(BridgePostMessage, DropsWrongKeysAndGoneViewsSilently) {
  BridgeFixture f;
  // A wrong key, an empty key, or a web view that is gone (`alive` false) produce no script at
  // all.
  EXPECT_TRUE(f.message(form("kiv_folder", "{}", true, "0123456789abcdefghiX")).empty());
  EXPECT_TRUE(f.message(form("kiv_folder", "{}", true, "")).empty());
  EXPECT_TRUE(
      f.message(form("kiv_folder", "{}", true), "https://kiv.example/", "main", false).empty());
  // Grants use the sending page's URL and the window's label.
  const std::pair<std::string, std::string> refused[] = {
      {"http://kiv.example/pdf", "main"},
      {"https://kiv.example/pdf", "popup"},
      {"", "main"},
  };
  for (const auto& [page, label] : refused) {
    auto scripts = f.message(form("kiv_folder", "{}", true), page, label);
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0],
              R"(window.__KIV_BRIDGE__.runCallback(22, "Command kiv_folder not allowed by ACL");)");
  }
}

// The key is compared as the text reads, escapes for what they stand for,
// with the launch's key and a byte beyond it: what follows is never read.
TEST(BridgePostMessage, ComparesTheKeyAsTheTextReadsIt) {
  BridgeFixture f;
  std::string escaped;
  // Writes each key character as a six-character JSON escape, so the 20 characters become 120.
  for (char c : kKey) {
    char unit[8];
    // %04x gives exactly four hex digits, so each unit is six characters plus a NUL, within the 8
    // bytes of `unit`.
    std::snprintf(unit, sizeof unit, "\\u%04x", static_cast<unsigned>(c));
    escaped += unit;
  }
  const std::string key(kKey);
  // The first ten characters plain and the last ten escaped (60 = 10 × 6) still match. A key with
  // one extra character, a trailing escaped NUL, or 1 MiB (1 << 20) of extra characters after it
  // is refused. So are 19 plain characters and 19 escapes (114 = 19 × 6).
  const std::pair<std::string, bool> cases[] = {
      {escaped, true},
      {key.substr(0, 10) + escaped.substr(60), true},
      {key + "k", false},
      {key + "\\u0000", false},
      {escaped + std::string(1 << 20, 'k'), false},
      {key.substr(0, 19), false},
      {escaped.substr(0, 19 * 6), false},
  };
  for (const auto& [given, answered] : cases) {
    auto scripts = f.message(form("kiv_folder", "{}", true, given));
    EXPECT_EQ(scripts.size(), answered ? 1u : 0u) << given.substr(0, 200);
  }
}

TEST(BridgeNativeRoad, CarriesRawBodiesAndRepliesWithTheSameChecks) {
  BridgeFixture f;
  const std::string headers = R"({"x-kiv-at":"0","x-kiv-path":"n.bin","x-kiv-last":"1"})";
  const std::string key(kKey);
  const Bytes piece = {0x00, 0x01, 0xFF, 'z'};
  const struct {
    const char* name;
    std::string text;
    std::optional<Bytes> raw;
    std::string page;
    std::optional<Reply> reply;  // none: dropped
  } cases[] = {
      {"raw body in place of the payload", form("kiv_write", "null", false, key, headers), piece,
       "https://kiv.example/pdf", JsonReply{"4"}},
      {"raw reply", form("kiv_read", R"({"path":"n.bin","at":0,"len":4})", false), std::nullopt,
       "https://kiv.example/pdf", piece},
      {"JSON payload for a raw command", form("kiv_write", "[1]", false, key, headers),
       std::nullopt, "https://kiv.example/pdf", CommandError("raw body expected")},
      {"page without grants", form("kiv_read", R"({"path":"n.bin","at":0,"len":4})", false),
       std::nullopt, "https://elsewhere.example/pdf",
       CommandError("Command kiv_read not allowed by ACL")},
      {"unreadable form", "{", std::nullopt, "https://kiv.example/pdf",
       CommandError(post_message_read("{").error())},
      {"wrong key", form("kiv_write", "null", false, "0123456789abcdefghiJ", headers), Bytes{'x'},
       "https://kiv.example/pdf", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f.native(c.text, c.raw, c.page), c.reply) << c.name;
  }
  // n.bin still holds the four bytes from the first row; the wrong-key write of 'x' never reached
  // it.
  EXPECT_EQ(test::read_file(f.test.root() / "n.bin"), std::string("\x00\x01\xFFz", 4));
}

TEST(BridgeNativeRoad, ReadsTheRawBodyOnlyForACallThatMayHaveItAndAnswersItsFailure) {
  BridgeFixture f;
  const std::string headers = R"({"x-kiv-at":"0","x-kiv-path":"n.bin"})";
  const struct {
    const char* name;
    const char* command;
    std::string key;
    const char* page;
    bool read;
    std::optional<Reply> reply;  // none: dropped
  } cases[] = {
      {"wrong key", "kiv_write", "0123456789abcdefghiJ", "https://kiv.example/pdf", false,
       std::nullopt},
      {"page without grants", "kiv_write", std::string(kKey), "https://elsewhere.example/pdf",
       false, CommandError("Command kiv_write not allowed by ACL")},
      // It needs no grant and reads no body.
      {"channel data", "__kiv_channel_data", std::string(kKey), "https://elsewhere.example/pdf",
       false, CommandError("missing channel id header")},
      {"admitted", "kiv_write", std::string(kKey), "https://kiv.example/pdf", true,
       CommandError("the shared memory of the call failed: gone")},
  };
  for (const auto& c : cases) {
    bool read = false;
    // A new reader for each row, because `handle_native` takes it by move. It records that it was
    // called and then fails, and the failure text comes back as the reply.
    RawBodyReader reader = [&read]() -> Result<Bytes> {
      read = true;
      return std::unexpected(CommandError("the shared memory of the call failed: gone"));
    };
    auto reply = test::answer_of<Reply>([&](auto respond) {
      f.bridge.handle_native(form(c.command, "null", false, c.key, headers), std::move(reader),
                             "main", c.page, kDocument, Responder(respond));
    });
    // Only the admitted kiv_write reads the body. Wrong keys, grant refusals and the channel-data
    // command leave it unread.
    EXPECT_EQ(read, c.read) << c.name;
    EXPECT_EQ(reply, c.reply) << c.name;
  }
}

// `levels` arrays, one inside the other.
std::string nested(std::size_t levels) {
  // For example, nested(2) is "[[]]": 2 × levels characters.
  return std::string(levels, '[') + std::string(levels, ']');
}

TEST(BridgeCustomProtocol, ReadsTheBodyLastAndOnlyForACallThatMayHaveIt) {
  BridgeFixture f;
  // 200000 levels, far beyond kMaxJsonDepth.
  const std::string deep = nested(200000);
  const std::string octets = "application/octet-stream";
  const struct {
    const char* name;
    const char* command;
    bool key_right;
    const char* header;  // one header changed, or none; a null value removes it
    const char* value;
    bool longer;  // the body is longer than any bound
    std::string body;
    int status;  // 0: dropped without an answer
    std::string answer;
    bool read;
  } cases[] = {
      {"wrong key, deep JSON", "kiv_list", false, nullptr, nullptr, false, deep, 0, "", false},
      {"wrong key, body beyond the bound", "kiv_write", false, "Content-Type", octets.c_str(), true,
       "", 0, "", false},
      {"channel data with a wrong key", "__kiv_channel_data", false, nullptr, nullptr, true, "", 0,
       "", false},
      {"wrong key, no Origin", "kiv_list", false, "Origin", nullptr, false, deep, 500,
       "missing Origin header", false},
      {"unread content type", "kiv_list", true, "Content-Type", "text/plain", true, "", 500,
       "content type text/plain is not implemented", false},
      {"no grant", "kiv_list", true, "Origin", "https://elsewhere.example", false, deep, 200,
       "\"Command kiv_list not allowed by ACL\"", false},
      {"deep JSON", "kiv_list", true, nullptr, nullptr, false, deep, 500, std::string(kJsonTooDeep),
       true},
      {"body beyond the bound", "kiv_write", true, "Content-Type", octets.c_str(), true, "", 500,
       kBodyTooLarge, true},
      // The channel-data command needs no grant and reads no body: none is read.
      {"channel data", "__kiv_channel_data", true, nullptr, nullptr, true, "", 200,
       "\"missing channel id header\"", false},
      {"JSON at the bound", "kiv_list", true, nullptr, nullptr, false, nested(kMaxJsonDepth), 200,
       "\"invalid args `dir` for command `kiv_list`: command kiv_list missing required key "
       "dir\"",
       true},
  };
  for (const auto& c : cases) {
    IpcRequest request = f.post(c.command);
    if (!c.key_right) request = with_header(request, "x-kiv-invoke-key", "0123456789abcdefghiJ");
    if (c.header) request = with_header(request, c.header, c.value);
    auto read = std::make_shared<bool>(false);
    // The body is a function taking a size; it returns the bytes, or none to stand for a body
    // longer than the bound. The shared flag records whether the bridge called it. Calls dropped
    // for a wrong key, header faults and grant refusals never call it. Only admitted calls reach
    // the depth and size bounds. JSON exactly kMaxJsonDepth deep parses and then fails the
    // argument check.
    request.body = [read, longer = c.longer, body = c.body](std::size_t) -> std::optional<Bytes> {
      *read = true;
      if (longer) return std::nullopt;
      return Bytes(body.begin(), body.end());
    };
    auto response = f.send(std::move(request));
    EXPECT_EQ(*read, c.read) << c.name;
    expect_answer(response, c.status, c.answer, c.name);
  }
}

TEST(BridgeCustomProtocol, TakesBodiesUpToTheBoundAndWritesWholePieces) {
  BridgeFixture f;
  const struct {
    const char* name;
    std::size_t size;
    int status;
    std::string answer;
  } cases[] = {
      {"a whole write piece", 32u << 20, 200, std::to_string(32u << 20)},
      {"the bound", kMaxBodyBytes, 200, "\"piece too big\""},
      {"one byte beyond", kMaxBodyBytes + 1, 500, kBodyTooLarge},
  };
  for (const auto& c : cases) {
    auto request = with_header(f.post("kiv_write"), "Content-Type", "application/octet-stream");
    add_header(request, "x-kiv-at", "0");
    add_header(request, "x-kiv-path", "piece.bin");
    add_header(request, "x-kiv-last", "1");
    // Filler bytes of one value, as many as the row's size.
    request.body = body_of(Bytes(c.size, 0x5A));
    auto response = f.send(std::move(request));
    ASSERT_TRUE(response) << c.name;
    EXPECT_EQ(response->status, c.status) << c.name;
    EXPECT_EQ(text_of(response->body), c.answer) << c.name;
  }
  // The file still has the first row's size, so the later rows wrote nothing to it.
  EXPECT_EQ(std::filesystem::file_size(f.test.root() / "piece.bin"), 32u << 20);
}

TEST(BridgeMessageRoads, DropDeepFormsWithoutTheKeyAndRefuseThemWithIt) {
  BridgeFixture f;
  const std::string key(kKey);
  const std::string wrong = "0123456789abcdefghiJ";
  const std::string deep = nested(200000);
  const std::string console_deep = "console.error(\"" + std::string(kJsonTooDeep) + "\");";
  const struct {
    const char* name;
    std::string text;
    std::optional<std::string> script;  // none: nothing answers
    std::optional<Reply> native;        // none: dropped
  } cases[] = {
      {"object form without the key", form("kiv_list", deep, true, wrong), std::nullopt,
       std::nullopt},
      {"array form without the key",
       R"(["kiv_list",11,22,)" + deep + R"(,{"customProtocolIpcBlocked":true},")" + wrong + "\"]",
       std::nullopt, std::nullopt},
      {"with the key", form("kiv_list", deep, true), console_deep,
       CommandError(std::string(kJsonTooDeep))},
      {"within the bound", form("kiv_list", nested(kMaxJsonDepth - 1), true),
       R"(window.__KIV_BRIDGE__.runCallback(22, "invalid args `dir` for command `kiv_list`: )"
       R"(command kiv_list missing required key dir");)",
       CommandError(
           "invalid args `dir` for command `kiv_list`: command kiv_list missing required key dir")},
      {"deep options, whatever the key",
       form("kiv_list", "{}", true, wrong, R"({"x-kiv-at":)" + deep + "}"), console_deep,
       CommandError(std::string(kJsonTooDeep))},
  };
  for (const auto& c : cases) {
    auto scripts = f.message(c.text);
    if (c.script) {
      ASSERT_EQ(scripts.size(), 1u) << c.name;
      EXPECT_EQ(scripts[0], *c.script) << c.name;
    } else {
      EXPECT_TRUE(scripts.empty()) << c.name;
    }
    EXPECT_EQ(f.native(c.text), c.native) << c.name;
  }
}

TEST(BridgeMessageRoads, TakeTextsUpToTheBoundAndRefuseLongerOnes) {
  BridgeFixture f;
  // A form with a wrong key, so a text within the bound is read and then dropped.
  const std::string keyless = form("kiv_list", "{}", true, "0123456789abcdefghiJ");
  const std::string failure = "message larger than 256 MiB";
  const struct {
    const char* name;
    std::size_t size;
    std::optional<std::string> script;  // none: nothing answers
    std::optional<Reply> native;        // none: dropped
  } cases[] = {
      {"at the bound, read and dropped", kMaxMessageTextBytes, std::nullopt, std::nullopt},
      {"one byte beyond", kMaxMessageTextBytes + 1, "console.error(\"" + failure + "\");",
       CommandError(failure)},
  };
  for (const auto& c : cases) {
    // Pads with spaces after the form to exactly `c.size` bytes; trailing whitespace is valid
    // JSON. The text one byte beyond the bound is refused before the key is checked.
    const std::string text = keyless + std::string(c.size - keyless.size(), ' ');
    auto scripts = f.message(text);
    if (c.script) {
      ASSERT_EQ(scripts.size(), 1u) << c.name;
      EXPECT_EQ(scripts[0], *c.script) << c.name;
    } else {
      EXPECT_TRUE(scripts.empty()) << c.name;
    }
    EXPECT_EQ(f.native(text), c.native) << c.name;
  }
}

// A call that fails two checks at once is answered by the one that comes
// first: the form, then the key, then the grants, then the payload.
TEST(BridgeMessageRoads, CheckFormKeyGrantsAndPayloadInThatOrder) {
  BridgeFixture f;
  const std::string wrong = "0123456789abcdefghiJ";
  const std::string deep = nested(kMaxJsonDepth);
  const std::string elsewhere = "https://elsewhere.example/pdf";
  const std::string refused = "Command kiv_list not allowed by ACL";
  const struct {
    const char* name;
    std::string text;
    std::string page;
    std::optional<std::string> answer;  // the failure's text; none: dropped
  } cases[] = {
      {"a bad header without the key", form("kiv_list", "{}", true, wrong, R"({"a b":"1"})"),
       "https://kiv.example/pdf", "invalid HTTP header name"},
      {"no grant without the key", form("kiv_list", "{}", true, wrong), elsewhere, std::nullopt},
      {"a deep payload without the key", form("kiv_list", deep, true, wrong),
       "https://kiv.example/pdf", std::nullopt},
      {"a deep payload without the grants", form("kiv_list", deep, true), elsewhere, refused},
      {"a deep payload", form("kiv_list", deep, true), "https://kiv.example/pdf",
       std::string(kJsonTooDeep)},
      // The channel-data command needs no grant and reads no payload: none is built.
      {"a deep payload for channel data", form("__kiv_channel_data", deep, true), elsewhere,
       "missing channel id header"},
  };
  for (const auto& c : cases) {
    auto scripts = f.message(c.text, c.page);
    // The same text and page go through the native road, which must agree with the message road on
    // every row.
    auto native = f.native(c.text, std::nullopt, c.page);
    if (!c.answer) {
      EXPECT_TRUE(scripts.empty()) << c.name;
      EXPECT_EQ(native, std::nullopt) << c.name;
      continue;
    }
    ASSERT_EQ(scripts.size(), 1u) << c.name;
    // The script holds the failure as a JSON string, quoted and escaped as `json_text` writes it.
    EXPECT_NE(scripts[0].find(json_text(Json(*c.answer))), std::string::npos)
        << c.name << ": " << scripts[0];
    EXPECT_EQ(native, std::optional<Reply>(CommandError(*c.answer))) << c.name;
  }
}

}  // namespace
}  // namespace kiv
