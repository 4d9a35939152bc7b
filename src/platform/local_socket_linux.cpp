#include "platform/local_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kiv::platform {
namespace {

std::unexpected<int> last_error() { return std::unexpected(errno); }

SysResult<sockaddr_un> address_of(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must fit with its terminating NUL.
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    return std::unexpected(ENAMETOOLONG);
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

SysResult<Fd> new_socket() {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return last_error();
  return Fd(fd);
}

// Waits until the descriptor is ready for `events` or the deadline passes.
SysResult<void> wait_ready(const Fd& fd, short events, Deadline deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::unexpected(ETIMEDOUT);
    pollfd entry{fd.get(), events, 0};
    const int rc = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (rc > 0) return {};
    if (rc < 0 && errno != EINTR) return last_error();
  }
}

}  // namespace

SysResult<Fd> local_listen(const std::string& path) {
  auto address = address_of(path);
  if (!address) return std::unexpected(address.error());
  auto fd = new_socket();
  if (!fd) return fd;
  // Only a socket file may be replaced; anything else at the path stays and
  // makes the bind fail.
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
  if (::bind(fd->get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    return last_error();
  }
  if (::listen(fd->get(), 16) != 0) return last_error();
  return fd;
}

SysResult<LocalPeer> local_accept(const Fd& listener) {
  for (;;) {
    const int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return last_error();
    }
    LocalPeer peer{Fd(fd), 0};
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return last_error();
    peer.uid = credentials.uid;
    return peer;
  }
}

void local_shutdown(const Fd& listener) { ::shutdown(listener.get(), SHUT_RDWR); }

SysResult<Fd> local_connect(const std::string& path) {
  auto address = address_of(path);
  if (!address) return std::unexpected(address.error());
  auto fd = new_socket();
  if (!fd) return fd;
  for (;;) {
    if (::connect(fd->get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) {
      return fd;
    }
    if (errno != EINTR) return last_error();
  }
}

SysResult<void> local_send_all(const Fd& fd, std::span<const std::uint8_t> bytes,
                               Deadline deadline) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    if (auto ready = wait_ready(fd, POLLOUT, deadline); !ready) return ready;
    const ssize_t n =
        ::send(fd.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return last_error();
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

SysResult<std::size_t> local_recv_full(const Fd& fd, std::span<std::uint8_t> buffer,
                                       Deadline deadline) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    if (auto ready = wait_ready(fd, POLLIN, deadline); !ready) return std::unexpected(ready.error());
    const ssize_t n = ::recv(fd.get(), buffer.data() + done, buffer.size() - done, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return last_error();
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

uid_t current_user() { return ::getuid(); }

}  // namespace kiv::platform
