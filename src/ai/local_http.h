#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/command_error.h"
#include "common/reply.h"

namespace kiv {

// How long a connection to the local model server may take to open.
inline constexpr std::chrono::milliseconds kLocalConnectLimit{2000};

// One HTTP/1.1 exchange with the local model server on 127.0.0.1: its own
// connection, a fixed head carrying the Bearer key, the body unchanged, the
// reply read until the server closes. Answers the (de-chunked) body of a
// status-200 reply, else "connection timed out", an OS error text, or a text
// of `http_reply_body`. `receive_timeout_s` (at least 1) bounds each single
// wait for data, not the whole exchange. Blocks; call it on blocking workers.
Result<Bytes> local_http_request(std::uint16_t port, std::string_view key, std::string_view method,
                                 std::string_view path, std::span<const std::uint8_t> body,
                                 unsigned receive_timeout_s);

}  // namespace kiv
