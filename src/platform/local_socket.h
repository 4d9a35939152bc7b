#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/files.h"

namespace kiv::platform {

// Unix-domain stream sockets for talking to another process of the same user.
// Every call answers the errno of the failure.

using Deadline = std::chrono::steady_clock::time_point;

// Binds and listens at the path, replacing a socket file left behind by a
// process that ended. The caller must hold whatever lock makes it the owner
// of the path. Paths of any length work, as long as the name in the folder
// is short.
SysResult<Fd> local_listen(const std::string& path);

struct LocalPeer {
  Fd fd;
  uid_t uid = 0;  // the connecting process's user, as the kernel reports it
};

// The user of the process at the other end of a connected socket, as the
// kernel recorded it when that end connected or listened.
SysResult<uid_t> local_peer_user(const Fd& fd);

// Waits for the next connection. Fails once `local_shutdown` has been called.
SysResult<LocalPeer> local_accept(const Fd& listener);

// Wakes a thread waiting in `local_accept` for good.
void local_shutdown(const Fd& listener);

// Connects to the socket at the path; ENOENT or ECONNREFUSED when nobody
// listens there.
SysResult<Fd> local_connect(const std::string& path);

// Sends every byte before the deadline; ETIMEDOUT when it passes first.
SysResult<void> local_send_all(const Fd& fd, std::span<const std::uint8_t> bytes,
                               Deadline deadline);

// Receives until the buffer is full, the peer closes, or the deadline passes
// (ETIMEDOUT). Answers the number of bytes received, less than the buffer
// only when the peer closed.
SysResult<std::size_t> local_recv_full(const Fd& fd, std::span<std::uint8_t> buffer,
                                       Deadline deadline);

// The user id of this process.
uid_t current_user();

}  // namespace kiv::platform
