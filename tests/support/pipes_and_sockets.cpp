/*
 * Makes special files that can block a careless caller and guards calls against hanging on them.
 * make_fifo and make_socket_file leave a FIFO or a dead socket file on disk. expect_no_wait runs
 * the call on its own thread. If the call has not finished after five seconds, the test fails, and
 * the listed pipes are opened and closed until the call ends.
 */
#include "support/pipes_and_sockets.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>

namespace kiv::test {

void make_fifo(const std::filesystem::path& path) {
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
}

void make_socket_file(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must hold the path and its NUL, hence strictly less than its size.
  ASSERT_LT(path.string().size(), sizeof address.sun_path) << path;
  std::strcpy(address.sun_path, path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  ::close(fd);
  ASSERT_EQ(bound, 0) << std::strerror(errno);
}

void expect_no_wait(const std::function<void()>& call,
                    const std::vector<std::filesystem::path>& pipes) {
  auto done = std::async(std::launch::async, call);
  // get also rethrows anything the call threw.
  if (done.wait_for(std::chrono::seconds(5)) == std::future_status::ready) return done.get();
  ADD_FAILURE() << "the call waits on a special file";
  // A writer freed this way writes into a pipe that is closed again at once.
  ::signal(SIGPIPE, SIG_IGN);
  while (done.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    for (const auto& pipe : pipes) {
      // On Linux, O_RDWR opens a FIFO at once as both reader and writer. That lets an open waiting
      // at the other end complete.
      const int fd = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
  }
  done.get();
}

}  // namespace kiv::test
