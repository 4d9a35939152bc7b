/*
 * Wraps Unix-domain stream sockets on top of address_of, which fits any path into a sockaddr_un,
 * going through /proc/self/fd when the path is too long. Sends and receives poll against a single
 * deadline for the whole transfer and then make a non-blocking call. Accepted connections carry
 * the peer's user id from SO_PEERCRED.
 */
#include "platform/local_socket.h"

#include <fcntl.h>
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

// A socket address holds a path of at most 107 bytes, which a long home
// folder exceeds. A longer path is reached through a descriptor of its
// folder, "/proc/self/fd/<n>/<name>", which always fits; the descriptor stays
// open as long as the address is in use.
struct SocketAddress {
  sockaddr_un address{};
  Fd folder;
};

// For example, a 120-byte path ending in "/app.sock", whose folder opened as descriptor 7, becomes
// "/proc/self/fd/7/app.sock". result.folder keeps that descriptor open, so the caller must keep
// the SocketAddress alive through bind or connect.
SysResult<SocketAddress> address_of(const std::string& path) {
  SocketAddress result;
  result.address.sun_family = AF_UNIX;
  std::string short_path = path;
  if (path.size() >= sizeof result.address.sun_path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::unexpected(ENAMETOOLONG);
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    // O_PATH gives a descriptor that only names the folder and needs no read permission on it.
    const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return last_error();
    result.folder = Fd(fd);
    short_path = "/proc/self/fd/" + std::to_string(fd) + path.substr(slash);
  }
  // The path must fit with its terminating NUL.
  if (short_path.empty() || short_path.size() >= sizeof result.address.sun_path) {
    return std::unexpected(ENAMETOOLONG);
  }
  // address was zero-initialised and the path is shorter than sun_path, so the terminating NUL is
  // already in place.
  std::memcpy(result.address.sun_path, short_path.data(), short_path.size());
  return result;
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
    // Truncating to milliseconds turns less than one millisecond left into a time-out. A poll that
    // times out (rc 0) loops back here and ends the same way.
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
  // lstat, so that a link at the path is judged as itself, not by its target.
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
  if (::bind(fd->get(), reinterpret_cast<const sockaddr*>(&address->address),
             sizeof address->address) != 0) {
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
    auto uid = local_peer_user(peer.fd);
    // On failure, peer goes out of scope and closes the accepted descriptor.
    if (!uid) return std::unexpected(uid.error());
    peer.uid = *uid;
    return peer;
  }
}

SysResult<uid_t> local_peer_user(const Fd& fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
    return last_error();
  }
  return credentials.uid;
}

void local_shutdown(const Fd& listener) { ::shutdown(listener.get(), SHUT_RDWR); }

SysResult<Fd> local_connect(const std::string& path) {
  auto address = address_of(path);
  if (!address) return std::unexpected(address.error());
  auto fd = new_socket();
  if (!fd) return fd;
  for (;;) {
    if (::connect(fd->get(), reinterpret_cast<const sockaddr*>(&address->address),
                  sizeof address->address) == 0) {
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
    // Zero means the peer closed, and the short count becomes the answer.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

uid_t current_user() { return ::getuid(); }

}  // namespace kiv::platform
