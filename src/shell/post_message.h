#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "shell/body_limits.h"
#include "shell/bridge.h"

namespace kiv {

// A call from the page's message channel or the native road, read in two
// steps: the form first, then, once the call has the key and the grants,
// its headers and payload.
struct PostMessageCall {
  Bridge::Call call;  // without headers and body until post_message_take
  bool custom_protocol_blocked = false;
  bool payload_too_deep = false;  // the payload nests beyond kMaxJsonDepth
};

// Reads the post-message form: an object with "cmd", "callback", "error",
// "payload", the key field and an optional "options" (other members ignored),
// or an array of exactly those six in the order cmd, callback, error, payload,
// options, key. Checks the whole text and every header in "options"."headers"
// in one pass that keeps nothing but the command, the two numbers, the key
// and the flag: whatever a page without the key sends costs time linear in
// its size and no memory beyond its longest string. On failure (a text
// beyond kMaxMessageTextBytes, and JSON beyond kMaxJsonDepth outside the
// payload, included) answers the text the page receives.
std::expected<PostMessageCall, std::string> post_message_read(std::string_view text);

// Takes the headers ("options"."headers", a later name in any letter case
// replacing an earlier one) and the payload of a form that post_message_read
// read from `text`; the channel-data command, which needs no grant, gets no
// payload (null). On failure (a payload beyond kMaxJsonDepth) answers the
// text the page receives.
std::expected<void, std::string> post_message_take(std::string_view text, PostMessageCall& form);

}  // namespace kiv
