#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "common/command_error.h"
#include "common/reply.h"

namespace kiv {

// Reading a whole reply of the local model server, received up to the end of
// its connection. Pure functions: no state, any thread.

// The body of a status-200 reply: the bytes after the head's empty line,
// de-chunked when the head names the chunked coding. Otherwise one of "no
// answer" (no CR LF CR LF), "no status", "bad chunk" or "engine <status>", in
// that order of checking.
Result<Bytes> http_reply_body(Bytes reply);

// The status word of a lower-cased head: the second white-space-separated
// piece as an unsigned 16-bit decimal number with an optional "+", or none.
std::optional<std::uint16_t> http_status_of(std::string_view head_text);

// De-chunks a chunked body. Decoding stops quietly at the final chunk, at a
// chunk cut short or when no size line is left; only a size that is not a
// 64-bit hexadecimal number fails, with "bad chunk".
Result<Bytes> chunked_decode(std::span<const std::uint8_t> body);

}  // namespace kiv
