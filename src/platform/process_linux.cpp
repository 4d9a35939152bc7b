#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/process.h"

extern char** environ;

namespace kiv::platform {
namespace {

// posix_spawn attributes and file actions, released on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    attr_ok_ = ::posix_spawnattr_init(&attr_) == 0;
    actions_ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
  }
  ~SpawnSetup() {
    if (attr_ok_) ::posix_spawnattr_destroy(&attr_);
    if (actions_ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Answers 0 or the error number of the first step that failed.
  int prepare(const std::string& working_folder) {
    if (!attr_ok_ || !actions_ok_) return ENOMEM;
    // The calling thread may block signals (GLib does), and the child must
    // not inherit that mask or this program's handlers.
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, signal);
    if (int rc = ::posix_spawnattr_setsigmask(&attr_, &empty)) return rc;
    if (int rc = ::posix_spawnattr_setsigdefault(&attr_, &defaults)) return rc;
    if (int rc =
            ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF)) {
      return rc;
    }
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
      const int flags = fd == STDIN_FILENO ? O_RDONLY : O_WRONLY;
      if (int rc = ::posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", flags, 0)) {
        return rc;
      }
    }
    // Descriptors opened elsewhere without close-on-exec (sockets of the web
    // view, pipes of libraries) stay out of the child.
    if (int rc = ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1))
      return rc;
    if (int rc = ::posix_spawn_file_actions_addchdir_np(&actions_, working_folder.c_str())) {
      return rc;
    }
    return 0;
  }

  const posix_spawnattr_t* attr() const { return &attr_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
  bool attr_ok_ = false;
  bool actions_ok_ = false;
};

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), reaped_(std::exchange(other.reaped_, false)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  pid_ = std::exchange(other.pid_, -1);
  reaped_ = std::exchange(other.reaped_, false);
  return *this;
}

SysResult<bool> ChildProcess::has_ended() {
  if (pid_ <= 0) return std::unexpected(ECHILD);
  if (reaped_) return true;
  int status = 0;
  for (;;) {
    const pid_t rc = ::waitpid(pid_, &status, WNOHANG);
    if (rc == pid_) {
      reaped_ = true;
      return true;
    }
    if (rc == 0) return false;
    if (errno != EINTR) return std::unexpected(errno);
  }
}

SysResult<void> ChildProcess::terminate() {
  if (pid_ <= 0) return std::unexpected(ECHILD);
  if (reaped_) return {};
  // An ended but unreaped child still accepts the signal, so ESRCH means
  // someone else reaped it and there is nothing to wait for.
  if (::kill(pid_, SIGKILL) != 0) {
    if (errno == ESRCH) return {};
    return std::unexpected(errno);
  }
  int status = 0;
  for (;;) {
    if (::waitpid(pid_, &status, 0) == pid_) break;
    if (errno != EINTR) return std::unexpected(errno);
  }
  reaped_ = true;
  return {};
}

SysResult<ChildProcess> spawn_process(const std::string& program,
                                      const std::vector<std::string>& args,
                                      const std::string& working_folder) {
  SpawnSetup setup;
  if (int rc = setup.prepare(working_folder)) return std::unexpected(rc);
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc =
      ::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
  if (rc != 0) return std::unexpected(rc);
  return ChildProcess(pid);
}

}  // namespace kiv::platform
