#include "shell/extension_calls.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <optional>

#include "platform/os_error.h"
#include "shell/grants.h"
#include "shell/page_names.h"
#include "support/answer_of.h"
#include "support/test_app.h"

namespace kiv {
namespace {

namespace messages = page_messages;

constexpr std::string_view kKey = "0123456789abcdefghij";
constexpr std::uint64_t kDocument = 0x1234567890ABCDEFull;
constexpr const char* kPage = "https://kiv.example/pdf";

// What the program answers a native call.
struct Answer {
  messages::ReplyKind kind;
  std::string text;
  std::uint64_t length = 0;
  bool operator==(const Answer&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Answer& a) {
  return out << "{" << int(a.kind) << ", \"" << a.text << "\", " << a.length << "}";
}

Answer failure(std::string text) { return {messages::kFailure, std::move(text), 0}; }
Answer region_failure(int error) {
  return failure(messages::kRegionFailure + platform::os_error_text(error));
}

std::string form(std::string cmd, std::string payload, std::string headers = "{}",
                 bool blocked = false) {
  return R"({"cmd":")" + cmd + R"(","callback":11,"error":22,"options":{"headers":)" + headers +
         R"(,"customProtocolIpcBlocked":)" + (blocked ? "true" : "false") + R"(},"payload":)" +
         payload + R"(,"kivInvokeKey":")" + std::string(kKey) + R"("})";
}

// A floating GVariant taken over for the length of one call.
struct Params {
  explicit Params(GVariant* v) : value(v ? g_variant_ref_sink(v) : nullptr) {}
  ~Params() {
    if (value) g_variant_unref(value);
  }
  GVariant* value;
};

// A text as the web process sends it: every byte, none after them.
GVariant* text_bytes(const std::string& text) {
  return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, text.data(), text.size(), 1);
}

GVariant* invoke_params(const std::string& text, bool has_raw, std::uint64_t length,
                        std::uint64_t document = kDocument) {
  return g_variant_new("(@aystbt)", text_bytes(text), kPage, document, has_raw, length);
}

GVariant* post_params(const std::string& text) {
  return g_variant_new("(@ayst)", text_bytes(text), kPage, kDocument);
}

// A region as the web process sends it, holding `bytes`.
platform::SharedRegion region_with(const std::string& bytes, std::size_t size = 0) {
  auto region = platform::SharedRegion::create();
  EXPECT_TRUE(region && region->reserve(std::max(size, bytes.size())));
  if (!bytes.empty()) std::memcpy(region->data(), bytes.data(), bytes.size());
  return std::move(*region);
}

std::vector<platform::Fd> descriptors(std::initializer_list<int> fds) {
  std::vector<platform::Fd> out;
  for (int fd : fds) out.emplace_back(::dup(fd));
  return out;
}

struct ExtensionFixture {
  test::TestApp test;
  GrantTable grants = grant_table_build("kiv.example", std::nullopt);
  Bridge bridge{test.app, grants, std::string(kKey)};
  RegionCache regions;

  // The answer to a native call, or none when it was dropped unanswered.
  std::optional<Answer> invoke(GVariant* params, std::vector<platform::Fd> fds) {
    Params held(params);
    return test::answer_of<Answer>([&](auto reply) {
      extension_invoke(held.value, std::move(fds), regions, bridge, "main",
                       [reply](messages::ReplyKind kind, std::string text, std::uint64_t length) {
                         reply({kind, std::move(text), length});
                       });
    });
  }

  std::optional<Answer> invoke(const std::string& text, const platform::SharedRegion& region,
                               bool has_raw = false, std::uint64_t length = 0,
                               std::uint64_t document = kDocument) {
    return invoke(invoke_params(text, has_raw, length, document), descriptors({region.fd()}));
  }

  // The script that answers a posted text, or none.
  std::optional<std::string> post(GVariant* params) {
    Params held(params);
    std::optional<std::string> script;
    extension_post(held.value, bridge, "main", [&](std::string s) { script = std::move(s); });
    return script;
  }
};

TEST(ExtensionCalls, DropsMessagesOfAnotherFormUnanswered) {
  ExtensionFixture f;
  platform::SharedRegion region = region_with("hi");
  const std::string text = form("kiv_pdf_count", "{}");
  const struct {
    const char* name;
    GVariant* params;
    std::initializer_list<int> fds;
  } cases[] = {
      {"no parameters", nullptr, {region.fd()}},
      {"the form without the document",
       g_variant_new("(ssbt)", text.c_str(), kPage, FALSE, guint64{0}),
       {region.fd()}},
      {"a length of another type",
       g_variant_new("(sstbu)", text.c_str(), kPage, kDocument, FALSE, 0u),
       {region.fd()}},
      {"the form as a string, which ends at a NUL",
       g_variant_new("(sstbt)", text.c_str(), kPage, kDocument, FALSE, guint64{0}),
       {region.fd()}},
      {"a message-channel text", post_params(text), {region.fd()}},
      {"no descriptor", invoke_params(text, false, 0), {}},
      {"two descriptors", invoke_params(text, false, 0), {region.fd(), region.fd()}},
  };
  for (const auto& c : cases) {
    auto fds = descriptors(c.fds);
    std::vector<int> numbers;
    for (const auto& fd : fds) numbers.push_back(fd.get());
    EXPECT_EQ(f.invoke(c.params, std::move(fds)), std::nullopt) << c.name;
    // What came with the message is closed, not kept.
    for (int number : numbers) EXPECT_EQ(::fcntl(number, F_GETFD), -1) << c.name;
  }
}

// A NUL in a text is one of its bytes, not its end: a form followed by a NUL
// and more is no form, on either road, as it is not on the custom protocol.
TEST(ExtensionCalls, ReadEveryByteOfATextANulIncluded) {
  ExtensionFixture f;
  using namespace std::string_literals;
  const std::string list = form("kiv_list", R"({"dir":""})", "{}", true);
  const std::string after = list + " \0{\"b\":"s;
  const std::string inside = form("kiv_list\0x"s, R"({"dir":""})", "{}", true);
  const std::string trailing =
      "parse error at line 1, column " + std::to_string(list.size() + 2) +
      ": syntax error while parsing value - expected end of input";
  EXPECT_EQ(f.post(post_params(list)), R"(window.__KIV_BRIDGE__.runCallback(11, []);)");
  EXPECT_EQ(f.post(post_params(after)), "console.error(\"" + trailing + "\");");
  auto refused = f.post(post_params(inside));
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->find("control characters must be escaped"), std::string::npos) << *refused;

  platform::SharedRegion region = region_with("");
  EXPECT_EQ(f.invoke(list, region), (Answer{messages::kJson, "[]", 0}));
  EXPECT_EQ(f.invoke(after, region), failure(trailing));
}

TEST(ExtensionCalls, RefusesRegionsThatCannotServe) {
  ExtensionFixture f;
  const std::string write = form("kiv_write", "null", R"({"x-kiv-at":"0","x-kiv-path":"a.bin"})");
  platform::SharedRegion small = region_with("four");
  const int unsealed = ::memfd_create("unsealed", MFD_CLOEXEC);
  ASSERT_GE(unsealed, 0);
  ASSERT_EQ(::ftruncate(unsealed, 4096), 0);
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const struct {
    const char* name;
    int fd;
    std::uint64_t length;
    Answer answer;
  } cases[] = {
      {"memory that may shrink under the program", unsealed, 4, region_failure(EINVAL)},
      {"a pipe", pipe_ends[0], 4, region_failure(EINVAL)},
      {"a stated length beyond the region", small.fd(), small.mapped() + 1, region_failure(EINVAL)},
      // Refused before the region is looked at, however small it is; a body
      // of the largest size is looked for in the region.
      {"a body at the limit", small.fd(), kMaxBodyBytes, region_failure(EINVAL)},
      {"a body over the limit", small.fd(), kMaxBodyBytes + 1, failure(kBodyTooLarge)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f.invoke(invoke_params(write, true, c.length), descriptors({c.fd})), c.answer)
        << c.name;
  }
  EXPECT_FALSE(std::filesystem::exists(f.test.root() / "a.bin"));
  // A region still held by a call in flight.
  auto held = f.regions.lend(::dup(small.fd()));
  ASSERT_TRUE(held);
  EXPECT_EQ(f.invoke(write, small, true, 4), region_failure(EBUSY));
  for (int fd : {unsealed, pipe_ends[0], pipe_ends[1]}) ::close(fd);
}

TEST(ExtensionCalls, CarriesBodiesAndRepliesThroughTheRegion) {
  ExtensionFixture f;
  const std::string headers = R"({"x-kiv-at":"0","x-kiv-path":"n.bin","x-kiv-last":"1"})";
  platform::SharedRegion region = region_with(std::string("\x00\x01\xFFz", 4));
  EXPECT_EQ(f.invoke(form("kiv_write", "null", headers), region, true, 4),
            (Answer{messages::kJson, "4", 0}));
  EXPECT_EQ(test::read_file(f.test.root() / "n.bin"), std::string("\x00\x01\xFFz", 4));
  // A length without a raw body is no body: the JSON payload counts.
  EXPECT_EQ(f.invoke(form("kiv_write", "[1]", headers), region, false, kMaxBodyBytes + 1),
            failure("raw body expected"));

  // A byte reply stands at the region's start; the program grows a region
  // that is too small for it.
  test::write_file(f.test.root() / "big.bin", std::string(100000, 'b'));
  platform::SharedRegion empty = region_with("", 0);
  EXPECT_EQ(f.invoke(form("kiv_read", R"({"path":"big.bin","at":0,"len":100000})"), empty),
            (Answer{messages::kBytes, "", 100000}));
  ASSERT_TRUE(empty.map_at_least(100000));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(empty.data()), 100000), std::string(100000, 'b'));
  // The region went back with the reply: the next call may send it again.
  EXPECT_EQ(f.invoke(form("kiv_read", R"({"path":"big.bin","at":0,"len":1})"), empty),
            (Answer{messages::kBytes, "", 1}));
  EXPECT_EQ(f.invoke(form("kiv_read", R"({"path":"none","at":0,"len":1})"), empty),
            failure("not found"));
}

TEST(ExtensionCalls, PostedTextsAnswerByScriptAndBindChannelDataToTheirDocument) {
  ExtensionFixture f;
  EXPECT_EQ(f.post(nullptr), std::nullopt);
  EXPECT_EQ(f.post(g_variant_new("(ss)", "{}", kPage)), std::nullopt);
  // An unreadable text is told to the page's console.
  auto unreadable = f.post(post_params("not json"));
  ASSERT_TRUE(unreadable);
  EXPECT_TRUE(unreadable->starts_with("console.error(\"")) << *unreadable;
  auto script = f.post(post_params(form("kiv_list", R"({"dir":""})")));
  ASSERT_TRUE(script);
  const std::string prefix =
      R"(window.__KIV_BRIDGE__.invoke("__kiv_channel_data", {}, {headers: {")" +
      std::string(kChannelIdHeader) + R"(": ")";
  ASSERT_TRUE(script->starts_with(prefix)) << *script;
  const std::string id =
      script->substr(prefix.size(), script->find('"', prefix.size()) - prefix.size());
  const std::string fetch = form(std::string(kChannelDataCommand), "{}",
                                 R"({")" + std::string(kChannelIdHeader) + R"(":")" + id + R"("})");
  platform::SharedRegion region = region_with("");
  EXPECT_EQ(f.invoke(fetch, region, false, 0, kDocument + 1), failure("data not found"));
  EXPECT_EQ(f.invoke(fetch, region, false, 0, kDocument), (Answer{messages::kJson, "[]", 0}));
}

}  // namespace
}  // namespace kiv
