#pragma once

#include <filesystem>
#include <functional>
#include <vector>

namespace kiv::test {

// A named pipe at `path`, with no process at either end.
void make_fifo(const std::filesystem::path& path);

// The file of a local socket at `path`; nothing listens on it any more.
void make_socket_file(const std::filesystem::path& path);

// Runs `call` on a thread of its own and fails the test when it has not come
// back within five seconds. The pipes are then opened and closed from this
// side until it does, so that a call stuck on one of them ends and the test
// with it.
void expect_no_wait(const std::function<void()>& call,
                    const std::vector<std::filesystem::path>& pipes);

}  // namespace kiv::test
