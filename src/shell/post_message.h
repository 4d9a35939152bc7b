#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "shell/bridge.h"

namespace kiv {

// A call from the page's message channel.
struct PostMessageCall {
  Bridge::Call call;
  bool custom_protocol_blocked = false;
};

// Reads the post-message form: an object with "cmd", "callback", "error",
// "payload", the key field and an optional "options" (other members ignored),
// or an array of exactly those six in the order cmd, callback, error, payload,
// options, key. Headers come from "options"."headers". On failure answers the
// text the page's console receives.
std::expected<PostMessageCall, std::string> post_message_read(std::string_view text);

}  // namespace kiv
