#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/self_process.h"

extern char** environ;

namespace kiv::platform {
namespace {

std::vector<char*> argv_of(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Marks every descriptor above the standard three close-on-exec. Libraries
// open files without the flag (the web view's memory probes, random
// sources), and an in-place restart would otherwise hand them all to the
// new run. Kernels before 5.11 lack the flag of close_range; there the
// descriptors are walked one by one.
void close_on_exec_beyond_standard() {
  if (::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return;
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd <= STDERR_FILENO || fd == own) continue;
    const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
  ::closedir(dir);
}

// The processes whose parent is this one, read from /proc.
std::vector<pid_t> own_children() {
  std::vector<pid_t> children;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return children;
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0') continue;
    const int fd = ::open(("/proc/" + std::string(entry->d_name) + "/stat").c_str(),
                          O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buffer[512];
    const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n <= 0) continue;
    // "PID (NAME) STATE PPID …", where the name may hold blanks and ")".
    const std::string_view stat(buffer, static_cast<std::size_t>(n));
    const auto name_end = stat.rfind(')');
    if (name_end == std::string_view::npos || name_end + 4 >= stat.size()) continue;
    const std::string after(stat.substr(name_end + 4));
    if (std::strtol(after.c_str(), nullptr, 10) == self) children.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(dir);
  return children;
}

// The new image neither knows this run's child processes (the web view's
// helpers, a model server) nor waits for them, so they would stay as its
// zombies once they end. They are ended and reaped here instead, again
// until none is left, as the web view may start a helper meanwhile. Each is
// waited for by its own id: a status taken by the toolkit's own child watch
// on the main thread (the child is gone then) is no loss.
void end_children() {
  for (auto children = own_children(); !children.empty(); children = own_children()) {
    for (const pid_t child : children) ::kill(child, SIGKILL);
    for (const pid_t child : children) {
      while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
}

}  // namespace

void exit_now(int status) { ::_exit(status); }

std::optional<std::string> own_executable_dir() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof path) return std::nullopt;
  const std::string exe(path, static_cast<std::size_t>(n));
  return exe.substr(0, exe.rfind('/'));
}

std::vector<std::string> own_arguments() {
  std::vector<std::string> args;
  auto fd = open_file("/proc/self/cmdline", OpenMode::kRead);
  if (!fd) return args;
  std::string text;
  std::uint8_t buffer[4096];
  for (;;) {
    auto n = read_full(*fd, buffer);
    if (!n || *n == 0) break;
    text.append(buffer, buffer + *n);
    if (*n < sizeof buffer) break;
  }
  std::size_t start = 0;
  while (start < text.size()) {
    const auto nul = text.find('\0', start);
    args.push_back(text.substr(start, nul - start));
    if (nul == std::string::npos) break;
    start = nul + 1;
  }
  return args;
}

SysResult<void> app_restart(const std::string& program, const std::vector<std::string>& args) {
  if (args.empty()) return std::unexpected(EINVAL);
  const char* file = program.empty() ? "/proc/self/exe" : program.c_str();
  // A program file that cannot be started must not cost this run its
  // children.
  if (::access(file, X_OK) != 0) return std::unexpected(errno);
  auto argv = argv_of(args);
  // The new image keeps the calling thread's signal mask, and a worker's mask
  // may block signals the new run relies on; it starts with none blocked.
  sigset_t none;
  sigset_t kept;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, &kept);
  close_on_exec_beyond_standard();
  end_children();
  ::execv(file, argv.data());
  const int error = errno;
  pthread_sigmask(SIG_SETMASK, &kept, nullptr);
  return std::unexpected(error);
}

std::optional<std::string> env_var(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace kiv::platform
