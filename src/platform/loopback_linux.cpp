/*
 * Opens TCP connections over the IPv4 loopback address and moves bytes through them, with every
 * failure reported as an errno value. `free_loopback_port` asks the kernel for an unused port by
 * binding to port 0. `connect_loopback` connects without blocking, waits with `poll` until its
 * time limit runs out, and then switches the socket back to blocking mode. `send_all` and
 * `receive_some` depend on that blocking mode. A limit set through `set_receive_timeout` shows up
 * in `receive_some` as ETIMEDOUT.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/loopback.h"

namespace kiv::platform {
namespace {

// The port and address are put in network byte order here. Port 0 lets the kernel choose the port
// at bind time.
sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

SysResult<Fd> tcp_socket(int extra_flags) {
  // SOCK_CLOEXEC closes the descriptor across exec, so programs started later do not hold the
  // connection open.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | extra_flags, 0);
  if (fd < 0) return std::unexpected(errno);
  return Fd(fd);
}

}  // namespace

// Only the number is answered, not the listening socket, so the port is free only at the moment it
// is checked.
SysResult<std::uint16_t> free_loopback_port() {
  auto socket = tcp_socket(0);
  if (!socket) return std::unexpected(socket.error());
  sockaddr_in address = loopback_address(0);
  if (::bind(socket->get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket->get(), 128) != 0) {
    return std::unexpected(errno);
  }
  socklen_t length = sizeof address;
  // After a bind to port 0, getsockname reads back the port the kernel actually chose.
  if (::getsockname(socket->get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::unexpected(errno);
  }
  return ntohs(address.sin_port);
}

std::expected<Fd, ConnectFailure> connect_loopback(std::uint16_t port,
                                                   std::chrono::milliseconds limit) {
  auto socket = tcp_socket(SOCK_NONBLOCK);
  if (!socket) return std::unexpected(ConnectFailure{false, socket.error()});
  const sockaddr_in address = loopback_address(port);
  if (::connect(socket->get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // On a non-blocking socket, EINPROGRESS means the handshake is still under way. Any other
    // error, or a 0 result for an immediate success, skips the wait.
    if (errno != EINPROGRESS) return std::unexpected(ConnectFailure{false, errno});
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // Rounding up makes 0.4 ms left become 1 ms rather than 0. Without it, a time-out would be
      // reported before the deadline had really passed.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // A time-out is reported with the flag set and an error of 0, unlike the errno failures.
      if (left.count() <= 0) return std::unexpected(ConnectFailure{true, 0});
      pollfd waiting{socket->get(), POLLOUT, 0};
      const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
      if (ready < 0) {
        // A signal restarts the loop, which recomputes the time left, so an interrupted wait never
        // stretches past the deadline.
        if (errno == EINTR) continue;
        return std::unexpected(ConnectFailure{false, errno});
      }
      if (ready == 0) return std::unexpected(ConnectFailure{true, 0});
      break;
    }
    // A writable socket only says the connect has finished. SO_ERROR says whether it worked, for
    // example ECONNREFUSED when nothing listens on the port.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(socket->get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
      return std::unexpected(ConnectFailure{false, errno});
    }
    if (error != 0) return std::unexpected(ConnectFailure{false, error});
  }
  // Blocking mode is restored because `receive_some` treats "would block" as an expired receive
  // time-out.
  const int flags = ::fcntl(socket->get(), F_GETFL);
  if (flags < 0 || ::fcntl(socket->get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return std::unexpected(ConnectFailure{false, errno});
  }
  return std::move(*socket);
}

SysResult<void> set_receive_timeout(const Fd& socket, std::chrono::milliseconds timeout) {
  timeval value{};
  // For example, 2500 ms becomes tv_sec 2 and tv_usec 500000. A time-out of 0 means no limit at
  // all for SO_RCVTIMEO.
  value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  if (::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) != 0) {
    return std::unexpected(errno);
  }
  return {};
}

SysResult<void> send_all(const Fd& socket, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a SIGPIPE that would end the process.
    // A partial send moves `done` forward and the loop sends the rest.
    const ssize_t n = ::send(socket.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

SysResult<std::size_t> receive_some(const Fd& socket, std::span<std::uint8_t> buffer) {
  for (;;) {
    const ssize_t n = ::recv(socket.get(), buffer.data(), buffer.size(), 0);
    // A result of 0 is returned as is and means the peer closed the connection.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    // The socket blocks, so "would block" can only mean the receive time-out
    // passed; say so in the system's own words for a time-out.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::unexpected(ETIMEDOUT);
    return std::unexpected(errno);
  }
}

}  // namespace kiv::platform
