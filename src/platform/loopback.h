#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/files.h"

namespace kiv::platform {

// TCP on 127.0.0.1. Every socket is close-on-exec.

// Binds 127.0.0.1 port 0, listens, reads the port the system chose and closes
// the socket again: the port is free now, but nothing reserves it.
SysResult<std::uint16_t> free_loopback_port();

struct ConnectFailure {
  bool timed_out = false;  // the limit passed without an answer
  int error = 0;           // errno of the failure otherwise
};

// Connects to 127.0.0.1 at the port, waiting at most `limit` for the attempt
// to succeed or fail. The answered socket blocks on reads and writes again.
std::expected<Fd, ConnectFailure> connect_loopback(std::uint16_t port,
                                                   std::chrono::milliseconds limit);

// Bounds every single wait for incoming data on the socket.
SysResult<void> set_receive_timeout(const Fd& socket, std::chrono::milliseconds timeout);

// Sends every byte, retrying short and interrupted sends. A peer that has gone
// fails with EPIPE rather than a signal.
SysResult<void> send_all(const Fd& socket, std::span<const std::uint8_t> bytes);

// One receive: the count of bytes read, 0 at the end of the stream. An
// interrupted receive is retried; a receive time-out fails with ETIMEDOUT.
SysResult<std::size_t> receive_some(const Fd& socket, std::span<std::uint8_t> buffer);

}  // namespace kiv::platform
