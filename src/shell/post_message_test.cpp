/*
 * Tests the two readings of a post-message call: post_message_read checks the form, and
 * post_message_take then takes its headers and payload. The first test traces texts through both
 * and compares the written-out call. The second checks that post_message_read reports the first
 * fault in the order of its checks. The header helpers build runs of faulty and good headers to
 * probe the sixteen faults the first reading keeps.
 */
#include "shell/post_message.h"

#include <gtest/gtest.h>

#include "shell/page_json.h"

namespace kiv {
namespace {

// A call as read and then taken, written out for comparing.
std::string read_and_taken(const std::string& text) {
  auto form = post_message_read(text);
  // A read failure ends the text here; a take failure is written after the read form, so a case
  // shows which pass refused it.
  if (!form) return "failure: " + form.error();
  std::string out = form->cmd.value() + " " + std::to_string(form->callback) + " " +
                    std::to_string(form->error) + " " + form->key.value() +
                    (form->custom_protocol_blocked ? " blocked" : "");
  Bridge::Call call;
  if (auto taken = post_message_take(text, *form, call); !taken)
    return out + " | failure: " + taken.error();
  out += " |";
  for (const auto& [name, value] : call.headers.entries()) out += " " + name + "=" + value;
  // The body is taken as its Json alternative and written out, so the channel-data command shows
  // null.
  return out + " | " + json_text(std::get<Json>(call.body));
}

std::string form_with_headers(const std::string& headers) {
  // The call is well formed apart from its headers object, so a case's outcome rests on the
  // headers alone.
  return R"({"cmd":"c","callback":1,"error":2,"payload":null,"kivInvokeKey":"k","options":)"
         R"({"headers":{)" + headers + "}}}";
}

// Headers h<from> to h<to - 1>, each at fault or good, and as taken.
std::string faulty_headers(int from, int to) {
  std::string out;
  // Lowercase h<i> with a number value, each a type fault.
  for (int i = from; i < to; ++i) out += (out.empty() ? "" : ",") + ("\"h" + std::to_string(i) + "\":1");
  return out;
}
std::string good_headers(int from, int to) {
  std::string out;
  for (int i = from; i < to; ++i) {
    // Uppercase H<i> with the string "v" names the same headers as faulty_headers in another
    // letter case, so each replaces that header's value with a good one.
    out += (out.empty() ? "" : ",") + ("\"H" + std::to_string(i) + "\":\"v\"");
  }
  return out;
}
std::string taken_headers(int from, int to) {
  std::string out;
  // A header is taken under the spelling of its first coming, lowercase h<i>, with its last value
  // v.
  for (int i = from; i < to; ++i) out += (out.empty() ? "" : " ") + ("h" + std::to_string(i) + "=v");
  return out;
}

// With h0 to h19 at fault, h16 and later find no room among the 16 kept faults and set the full
// flag. H0 to H19 then let go of all 16 kept ones, so the read passes, and the take finds every
// last value good. With 16 faults, 16 replacements, then h16 at fault, the kept list never ran out
// of room, so h16 is kept and the read fails.
TEST(PostMessageForm, ReadsTheMembersItNeedsAndTakesHeadersAndPayloadAfterwards) {
  // With h0 to h16 at fault and only H0 to H15 given again, h16 was never kept, so only the take
  // reports it. A later h17 changes nothing, as h16's last value still came first. In the case
  // with a and b, both come while the list is full; a:2 makes a good again, so the take reports b.
  const struct {
    const char* name;
    std::string text;
    // The expected call as read_and_taken writes it, or its failure.
    std::string call;
  } cases[] = {
      {"object form",
       R"({"cmd":"kiv_list","callback":11,"error":22,"options":{"headers":{"x-kiv-at":"5"},)"
       R"("customProtocolIpcBlocked":true},"payload":{"dir":"a","n":[1,-2,1.5]},"kivInvokeKey":"k"})",
       R"(kiv_list 11 22 k blocked | x-kiv-at=5 | {"dir":"a","n":[1,-2,1.5]})"},
      {"members in any order, others ignored, options missing",
       R"({"kivInvokeKey":"k","x":{"cmd":"no"},"payload":"p","error":0,"callback":-0,"cmd":"c"})",
       R"(c 0 0 k | | "p")"},
      {"a later member replaces an earlier one",
       R"({"cmd":7,"cmd":"c","callback":1,"error":2,"payload":[1],"payload":{"a":1},)"
       R"("options":{"headers":{"a b":"x"}},"options":null,"kivInvokeKey":"k"})",
       R"(c 1 2 k | | {"a":1})"},
      {"names written with escapes",
       R"({"\u0063md":"c\u00e4","callback":1,"error":2,)"
       R"("payl\u006fad":null,"kivInvokeKey":"\u006b"})",
       "c\xC3\xA4 1 2 k | | null"},
      {"array form", R"(["c",4294967295,2,{"a":[{}]},{"headers":{"h":"v"}},"k"])",
       R"(c 4294967295 2 k | h=v | {"a":[{}]})"},
      {"array form, scalar payload and null options", R"(["c",1,2,"text",null,"k"])",
       R"(c 1 2 k | | "text")"},
      {"a later header in any letter case replaces the value of an earlier one",
       R"({"cmd":"c","callback":1,"error":2,"payload":null,"kivInvokeKey":"k","options":)"
       R"({"headers":{"x-kiv-at":"1","X-KIV-AT":"2","x-kiv-path":"p","x-kiv-at":"3"}}})",
       "c 1 2 k | x-kiv-at=3 x-kiv-path=p | null"},
      {"the later headers member replaces the earlier one",
       R"({"cmd":"c","callback":1,"error":2,"payload":null,"kivInvokeKey":"k","options":)"
       R"({"headers":{"a":"1"},"headers":{"b":"2"}}})",
       "c 1 2 k | b=2 | null"},
      {"no payload for the channel-data command, which needs no grant",
       R"({"cmd":"__kiv_channel_data","callback":1,"error":2,"payload":{"a":[1]},)"
       R"("options":{"headers":{"x-kiv-channel-id":"7"}},"kivInvokeKey":"k"})",
       "__kiv_channel_data 1 2 k | x-kiv-channel-id=7 | null"},
      {"a header given twice counts by its last value, in any letter case",
       R"({"cmd":"c","callback":1,"error":2,"payload":null,"kivInvokeKey":"k","options":)"
       R"({"headers":{"a":1,"b":"x\ny","A":"2","B":"3"}}})",
       "c 1 2 k | a=2 b=3 | null"},
      {"a payload too deep that a later one replaces",
       R"({"cmd":"c","callback":1,"error":2,"payload":)" + std::string(kMaxJsonDepth, '[') +
           std::string(kMaxJsonDepth, ']') + R"(,"payload":[1],"kivInvokeKey":"k"})",
       "c 1 2 k | | [1]"},
      {"more headers at fault than the first reading keeps, each given again",
       form_with_headers(faulty_headers(0, 20) + "," + good_headers(0, 20)),
       "c 1 2 k | " + taken_headers(0, 20) + " | null"},
      {"as many headers at fault as the first reading keeps, each given again, then one more",
       form_with_headers(faulty_headers(0, 16) + "," + good_headers(0, 16) + "," +
                         faulty_headers(16, 17)),
       "failure: invalid type for header `h16`: expected a string"},
      // Telling it would take a list of every name: the taking pass does.
      {"a header at fault beyond those the first reading keeps",
       form_with_headers(faulty_headers(0, 17) + "," + good_headers(0, 16)),
       "c 1 2 k | failure: invalid type for header `h16`: expected a string"},
      {"then another",
       form_with_headers(faulty_headers(0, 17) + "," + good_headers(0, 16) + "," +
                         faulty_headers(17, 18)),
       "c 1 2 k | failure: invalid type for header `h16`: expected a string"},
      {"the first of them whose last value is at fault",
       form_with_headers(faulty_headers(0, 16) + R"(,"a":1,"b":1,)" + good_headers(0, 16) +
                         R"(,"a":2)"),
       "c 1 2 k | failure: invalid type for header `b`: expected a string"},
      {"a payload beyond the bound is refused only when taken",
       R"({"cmd":"c","callback":1,"error":2,"payload":)" + std::string(kMaxJsonDepth, '[') +
           std::string(kMaxJsonDepth, ']') + R"(,"kivInvokeKey":"k"})",
       "c 1 2 k | failure: " + std::string(kJsonTooDeep)},
      {"a payload at the bound",
       R"({"cmd":"c","callback":1,"error":2,"payload":)" + std::string(kMaxJsonDepth - 1, '[') +
           std::string(kMaxJsonDepth - 1, ']') + R"(,"kivInvokeKey":"k"})",
       "c 1 2 k | | " + std::string(kMaxJsonDepth - 1, '[') + std::string(kMaxJsonDepth - 1, ']')},
  };
  // The top-level object is one level deep, so kMaxJsonDepth brackets put the innermost array one
  // past the bound. The read still passes and only the take refuses it, unless a later payload
  // member clears the flag. kMaxJsonDepth - 1 brackets reach the bound exactly and are built as
  // given.
  for (const auto& c : cases) {
    EXPECT_EQ(read_and_taken(c.text), c.call) << c.name;
  }
}

// Member faults wait for the end of the scan, so a broken text reports its parse error, and depth
// beyond the bound outside the payload fails the scan at once. After that come missing members in
// the order cmd, callback, error, payload, key. Then come the types of cmd, callback and error,
// the options faults, the first header fault, and last the key's type.
TEST(PostMessageForm, ReportsTheFirstFaultInTheOrderOfTheChecks) {
  const std::string deep = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  const struct {
    const char* name;
    std::string text;
    // Only the start is compared.
    std::string failure;  // the start of it
  } cases[] = {
      {"a broken text, whatever else is wrong", R"({"cmd":7,"callback":"x","payload":{},])",
       "parse error at line 1, column 38"},
      {"too deep outside the payload, whatever else is wrong", R"({"cmd":7,"x":)" + deep + "}",
       std::string(kJsonTooDeep)},
      {"a missing member before a wrong type",
       R"({"cmd":7,"callback":1,"payload":{},"kivInvokeKey":"k"})", "missing field `error`"},
      {"the key missing last", R"({"cmd":7,"callback":1,"error":2,"payload":{}})",
       "missing field `kivInvokeKey`"},
      {"the command's type first",
       R"({"cmd":7,"callback":-1,"error":2,"payload":{},"kivInvokeKey":5})",
       "invalid type for `cmd`: expected a string"},
      {"callback before error",
       R"({"cmd":"c","callback":1.0,"error":-2,"payload":{},"kivInvokeKey":5})",
       "invalid type for `callback`: expected a 32-bit unsigned integer"},
      {"a number beyond 64 bits is no integer",
       R"({"cmd":"c","callback":18446744073709551616,"error":2,"payload":{},"kivInvokeKey":"k"})",
       "invalid type for `callback`"},
      {"options before the key's type",
       R"({"cmd":"c","callback":1,"error":2,"payload":{},"kivInvokeKey":5,"options":[]})",
       "invalid type for `options`: expected an object"},
      {"the flag before the headers",
       R"({"cmd":"c","callback":1,"error":2,"payload":{},"kivInvokeKey":"k","options":)"
       R"({"headers":{"a b":"1"},"customProtocolIpcBlocked":"yes"}})",
       "invalid type for `customProtocolIpcBlocked`: expected a boolean"},
      {"the first header fault",
       R"({"cmd":"c","callback":1,"error":2,"payload":{},"kivInvokeKey":"k","options":)"
       R"({"headers":{"ok":"1","h":{"a":1},"a b":"1"}}})",
       "invalid type for header `h`: expected a string"},
      {"the first header whose last value is at fault",
       R"({"cmd":"c","callback":1,"error":2,"payload":{},"kivInvokeKey":"k","options":)"
       R"({"headers":{"a":1,"b":"x\ny","c":[],"A":"1","b":"x\u0000"}}})",
       "invalid type for header `c`: expected a string"},
      {"a header given again at fault",
       R"({"cmd":"c","callback":1,"error":2,"payload":{},"kivInvokeKey":"k","options":)"
       R"({"headers":{"a":"1","\u0041":1}}})",
       "invalid type for header `A`: expected a string"},
      {"a long name is shown in part",
       R"({"cmd":"c","callback":1,"error":2,"payload":{},"kivInvokeKey":"k","options":)"
       R"({"headers":{")" + std::string(300, 'n') + R"(":1}}})",
       "invalid type for header `" + std::string(256, 'n') + "\u2026`: expected a string"},
      {"a header name written with an escape is checked as it reads",
       R"({"cmd":"c","callback":1,"error":2,"payload":{},"kivInvokeKey":"k","options":)"
       R"({"headers":{"a\u0020b":"1"}}})",
       "invalid HTTP header name"},
      {"a header value with a control character",
       R"({"cmd":"c","callback":1,"error":2,"payload":{},"kivInvokeKey":"k","options":)"
       R"({"headers":{"a":"x\ny"}}})",
       "invalid HTTP header value"},
      {"the key's type", R"({"cmd":"c","callback":1,"error":2,"payload":{},"kivInvokeKey":null})",
       "invalid type for `kivInvokeKey`: expected a string"},
      {"an array of another length", R"(["c",1,2,{},null,"k",7])",
       "invalid length 7, expected an array of 6 elements"},
      {"a scalar", R"("c")", "expected an object or an array of 6 elements"},
  };
  for (const auto& c : cases) {
    // In the header cases a, b and c are kept in text order; A lets go of a, and the second b is
    // kept again behind c, so c comes first. A name written with an escape is shown as it reads,
    // and a 300-letter name is cut to 256 letters and an ellipsis.
    auto form = post_message_read(c.text);
    ASSERT_FALSE(form) << c.name;
    // 1.0 is a float and 18446744073709551616 is beyond 64 bits, so neither counts as an integer
    // for callback.
    EXPECT_TRUE(form.error().starts_with(c.failure)) << c.name << ": " << form.error();
  }
}

}  // namespace
}  // namespace kiv
