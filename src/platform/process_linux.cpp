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

  // Answers 0 or the error number of the first step that failed. With an
  // `error_fd`, the child's standard error goes there; with `own_session`, the
  // child leads a session of its own, out of reach of the terminal's signals.
  int prepare(const std::string& working_folder, int error_fd = -1, bool own_session = false) {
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
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (own_session) flags |= POSIX_SPAWN_SETSID;
    if (int rc = ::posix_spawnattr_setflags(&attr_, flags)) return rc;
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
      const int flags = fd == STDIN_FILENO ? O_RDONLY : O_WRONLY;
      if (int rc = ::posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", flags, 0)) {
        return rc;
      }
    }
    if (error_fd >= 0) {
      if (int rc = ::posix_spawn_file_actions_adddup2(&actions_, error_fd, STDERR_FILENO)) return rc;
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

  // Starts the program, looked up in PATH when asked; answers 0 or the error.
  int spawn(pid_t* pid, const std::string& program, const std::vector<std::string>& args,
            bool search_path) const {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const auto start = search_path ? ::posix_spawnp : ::posix_spawn;
    return start(pid, program.c_str(), &actions_, &attr_, argv.data(), environ);
  }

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
  pid_t pid = -1;
  if (int rc = setup.spawn(&pid, program, args, false)) return std::unexpected(rc);
  return ChildProcess(pid);
}

SysResult<Finished> run_to_end(const std::string& program, const std::vector<std::string>& args) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  Fd read_end(pipe_fds[0]);
  Fd write_end(pipe_fds[1]);
  SpawnSetup setup;
  if (int rc = setup.prepare("/", write_end.get(), true)) return std::unexpected(rc);
  pid_t pid = -1;
  const int rc = setup.spawn(&pid, program, args, true);
  write_end = Fd();  // the child holds the only writer now
  if (rc != 0) return std::unexpected(rc);

  // Only the end is kept: the last lines name the failure.
  constexpr std::size_t kKept = 64 * 1024;
  Finished finished;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    finished.error_output.append(buffer, static_cast<std::size_t>(n));
    if (finished.error_output.size() > 2 * kKept) {
      finished.error_output.erase(0, finished.error_output.size() - kKept);
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) != pid) {
    if (errno != EINTR) return std::unexpected(errno);
  }
  finished.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return finished;
}

}  // namespace kiv::platform
