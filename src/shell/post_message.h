#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "shell/body_limits.h"
#include "shell/bridge.h"

namespace kiv {

// The longest text the message channel takes: raw bytes travel there as an
// array of numbers, up to four characters a byte, so the largest body still
// fits (a 32 MiB write piece arrives whole, and is then refused as no raw body).
inline constexpr std::size_t kMaxMessageTextBytes = 4 * kMaxBodyBytes;

// A call from the page's message channel.
struct PostMessageCall {
  Bridge::Call call;
  bool custom_protocol_blocked = false;
};

// Reads the post-message form: an object with "cmd", "callback", "error",
// "payload", the key field and an optional "options" (other members ignored),
// or an array of exactly those six in the order cmd, callback, error, payload,
// options, key. Headers come from "options"."headers". The payload is read
// only when the form carries `invoke_key`; with any other key the call comes
// back with a null body, for the bridge to drop. On failure (a text beyond
// kMaxMessageTextBytes, JSON beyond kMaxJsonDepth included) answers the text
// the page receives.
std::expected<PostMessageCall, std::string> post_message_read(std::string_view text,
                                                              std::string_view invoke_key);

}  // namespace kiv
