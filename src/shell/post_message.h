#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "shell/body_limits.h"
#include "shell/bridge.h"
#include "shell/json_scanner.h"

namespace kiv {

// The post-message form of a call from the page's message channel or the
// native road as the first reading leaves it: what the bridge checks before
// the key and the grants. The command and the key stay where they stand in
// the text, which must outlive the form: a page without the key has no
// string of its copied.
struct PostMessageForm {
  JsonString cmd{{}, false};
  JsonString key{{}, false};
  std::uint32_t callback = 0;
  std::uint32_t error = 0;
  bool custom_protocol_blocked = false;
  bool payload_too_deep = false;  // the payload nests beyond kMaxJsonDepth
};

// Reads the post-message form: an object with "cmd", "callback", "error",
// "payload", the key field and an optional "options" (other members ignored),
// or an array of exactly those six in the order cmd, callback, error, payload,
// options, key. Checks the whole text and every header in "options"."headers"
// in one pass that copies no string of the text: whatever a page without the
// key sends costs time linear in its size and no memory of its own. Of a
// member, a header or an option given more than once only the last counts.
// That pass keeps only the first few headers at fault: when more are, and
// each of those it kept is given again later, whether a header still counts
// as at fault is left to post_message_take, as telling it here would cost
// memory or time beyond the text's. On failure (a text beyond kMaxMessageTextBytes, and JSON beyond
// kMaxJsonDepth outside the payload, included) answers the text the page
// receives.
std::expected<PostMessageForm, std::string> post_message_read(std::string_view text);

// Takes into `call` the headers ("options"."headers", a later name in any
// letter case replacing an earlier one) and the payload of a form that
// post_message_read read from `text`; the channel-data command, which needs
// no grant, gets no payload (null). On failure (a header whose last value is
// at fault, which post_message_read may leave to this, and a payload beyond
// kMaxJsonDepth) answers the text the page receives.
std::expected<void, std::string> post_message_take(std::string_view text,
                                                   const PostMessageForm& form,
                                                   Bridge::Call& call);

}  // namespace kiv
