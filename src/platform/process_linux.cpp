#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>

#include "platform/process.h"

extern char** environ;

namespace kiv::platform {
namespace {

// Everything the child needs, made before the fork: in the child of a
// multi-threaded program only async-signal-safe calls may run.
struct ExecPlan {
  std::string program;
  std::string working_folder;
  std::vector<char*> argv;
  std::vector<std::string> environment;
  std::vector<char*> envp;
};

// This program's environment with each "NAME=value" of `extra` in place of
// the variable of that name.
std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
  const auto replaced = [&extra](std::string_view entry) {
    const std::string_view name = entry.substr(0, entry.find('='));
    for (const std::string& given : extra) {
      if (given.substr(0, given.find('=')) == name) return true;
    }
    return false;
  };
  std::vector<std::string> environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (!replaced(*entry)) environment.emplace_back(*entry);
  }
  environment.insert(environment.end(), extra.begin(), extra.end());
  return environment;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

ExecPlan make_plan(const std::string& program, const std::vector<std::string>& args,
                   const std::string& working_folder,
                   const std::vector<std::string>& extra_environment) {
  ExecPlan plan{program, working_folder, {}, environment_with(extra_environment), {}};
  for (const std::string& arg : args) plan.argv.push_back(const_cast<char*>(arg.c_str()));
  plan.argv.push_back(nullptr);
  plan.envp = pointers_to(plan.environment);
  return plan;
}

[[noreturn]] void report_and_end(int report_fd, int error) {
  // Nothing can be done about a failed write here; the parent then sees a
  // start that ended at once.
  (void)!::write(report_fd, &error, sizeof error);
  ::_exit(127);
}

// Runs in the child between fork and exec. Answers nothing: it either
// becomes the program or reports the errno on `report_fd` and ends.
[[noreturn]] void become_program(const ExecPlan& plan, pid_t parent, int report_fd) {
  // The child must not outlive the program, however the program ends
  // (SIGKILL and crashes included).
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) report_and_end(report_fd, errno);
  // When the program died before that took effect, no signal will come.
  if (::getppid() != parent) ::_exit(127);

  // The forking thread may block signals (GLib does), and the program's
  // handlers and ignored signals must not carry over.
  sigset_t empty;
  sigemptyset(&empty);
  ::sigprocmask(SIG_SETMASK, &empty, nullptr);
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) {
    ::sigaction(signal, &defaults, nullptr);
  }

  // The report pipe must not be one of the three standard descriptors that
  // are about to be replaced (the program may have been started without them).
  if (report_fd <= STDERR_FILENO) {
    const int moved = ::fcntl(report_fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) report_and_end(report_fd, errno);
    report_fd = moved;
  }
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    const int null = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null < 0) report_and_end(report_fd, errno);
    if (null != fd) {
      if (::dup2(null, fd) < 0) report_and_end(report_fd, errno);
      ::close(null);
    }
  }
  // Descriptors opened elsewhere without close-on-exec (sockets of the web
  // view, pipes of libraries) stay out of the child.
  if (report_fd > STDERR_FILENO + 1) ::close_range(STDERR_FILENO + 1, report_fd - 1, 0);
  ::close_range(report_fd + 1, ~0U, 0);
  if (::chdir(plan.working_folder.c_str()) != 0) report_and_end(report_fd, errno);
  ::execve(plan.program.c_str(), plan.argv.data(), plan.envp.data());
  report_and_end(report_fd, errno);
}

SysResult<ChildProcess> fork_and_exec(const ExecPlan& plan) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(errno);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) become_program(plan, parent, report[1]);
  const int fork_error = errno;
  ::close(report[1]);
  Fd reader(report[0]);
  if (pid < 0) return std::unexpected(fork_error);

  // The pipe closes on exec: no bytes means the program runs.
  int error = 0;
  ssize_t got = 0;
  do {
    got = ::read(reader.get(), &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  if (got == 0) return ChildProcess(pid);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return std::unexpected(got == sizeof error ? error : EIO);
}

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

  // Answers 0 or the error number of the first step that failed. An empty
  // `working_folder` keeps this program's. With an `output_fd` and an
  // `error_fd`, the child's standard output and error go there; with
  // `own_session`, the child leads a session of its own, out of reach of the
  // terminal's signals; `inherited` becomes the child's descriptor 3.
  int prepare(const std::string& working_folder, int output_fd = -1, int error_fd = -1,
              bool own_session = false, int inherited = -1) {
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
    if (output_fd >= 0) {
      if (int rc = ::posix_spawn_file_actions_adddup2(&actions_, output_fd, STDOUT_FILENO))
        return rc;
    }
    if (error_fd >= 0) {
      if (int rc = ::posix_spawn_file_actions_adddup2(&actions_, error_fd, STDERR_FILENO)) return rc;
    }
    int first_closed = STDERR_FILENO + 1;
    if (inherited >= 0) {
      if (int rc = ::posix_spawn_file_actions_adddup2(&actions_, inherited, first_closed)) return rc;
      ++first_closed;
    }
    // Descriptors opened elsewhere without close-on-exec (sockets of the web
    // view, pipes of libraries) stay out of the child.
    if (int rc = ::posix_spawn_file_actions_addclosefrom_np(&actions_, first_closed)) return rc;
    if (working_folder.empty()) return 0;
    return ::posix_spawn_file_actions_addchdir_np(&actions_, working_folder.c_str());
  }

  // Starts the program, looked up in PATH when asked, with the environment
  // (none: this program's); answers 0 or the error.
  int spawn(pid_t* pid, const std::string& program, const std::vector<std::string>& args,
            bool search_path, char* const* envp = nullptr) const {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const auto start = search_path ? ::posix_spawnp : ::posix_spawn;
    return start(pid, program.c_str(), &actions_, &attr_, argv.data(),
                 envp != nullptr ? envp : environ);
  }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
  bool attr_ok_ = false;
  bool actions_ok_ = false;
};

// The kernel counts a child's parent as the thread that forked it, and ends
// the child (its death signal) when that thread ends. Threads of the
// blocking pool end when idle, so children are forked on one thread of their
// own that lives as long as the program.
class Spawner {
 public:
  SysResult<ChildProcess> run(const ExecPlan& plan) {
    std::packaged_task<SysResult<ChildProcess>()> job([&plan] { return fork_and_exec(plan); });
    auto result = job.get_future();
    {
      std::lock_guard lock(mutex_);
      if (!thread_started_) {
        std::thread([this] { loop(); }).detach();
        thread_started_ = true;
      }
      jobs_.push_back(std::move(job));
    }
    changed_.notify_one();
    return result.get();
  }

 private:
  [[noreturn]] void loop() {
    for (;;) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return !jobs_.empty(); });
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::packaged_task<SysResult<ChildProcess>()>> jobs_;
  bool thread_started_ = false;
};

Spawner& spawner() {
  // Never destroyed: its thread runs until the process ends.
  static Spawner* const instance = new Spawner;
  return *instance;
}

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
                                      const std::string& working_folder,
                                      const std::vector<std::string>& extra_environment) {
  const ExecPlan plan = make_plan(program, args, working_folder, extra_environment);
  return spawner().run(plan);
}

namespace {

// A file in memory that a child writes its output to. The child's writes
// never wait for a reader and never fail for want of one; what has been read
// is given back to the system, so the file holds only what is still unread.
class OutputFile {
 public:
  static SysResult<OutputFile> make() {
    const int fd = ::memfd_create("kiv-tool-output", MFD_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    return OutputFile(Fd(fd));
  }

  int fd() const { return fd_.get(); }

  // Hands what was written since the last call to `take`, piece by piece.
  void read_new(const std::function<void(std::string_view)>& take) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::pread(fd_.get(), buffer, sizeof buffer, static_cast<off_t>(read_));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      read_ += static_cast<std::uint64_t>(n);
      take(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    // Whole pages only; a failure just keeps the memory a little longer.
    constexpr std::uint64_t kPage = 4096;
    const std::uint64_t whole = read_ / kPage * kPage;
    if (whole > released_) {
      (void)::fallocate(fd_.get(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                        static_cast<off_t>(released_), static_cast<off_t>(whole - released_));
      released_ = whole;
    }
  }

 private:
  explicit OutputFile(Fd fd) : fd_(std::move(fd)) {}

  Fd fd_;
  std::uint64_t read_ = 0;
  std::uint64_t released_ = 0;
};

// Waits up to `wait` for the process behind `pidfd` to end; without one
// (a kernel before 5.3), simply waits.
void wait_for_end(int pidfd, std::chrono::milliseconds wait) {
  if (pidfd >= 0) {
    pollfd polled{pidfd, POLLIN, 0};
    (void)::poll(&polled, 1, static_cast<int>(wait.count()));
  } else {
    std::this_thread::sleep_for(wait);
  }
}

}  // namespace

SysResult<Finished> run_to_end(const std::string& program, const std::vector<std::string>& args,
                               const Environment& environment_given,
                               const OutputHook& on_output, int inherited) {
  auto output_file = OutputFile::make();
  if (!output_file) return std::unexpected(output_file.error());
  auto error_file = OutputFile::make();
  if (!error_file) return std::unexpected(error_file.error());
  // A descriptor that is 3 already would keep its close-on-exec flag
  // through a dup2 onto itself.
  Fd moved;
  if (inherited == STDERR_FILENO + 1) {
    moved = Fd(::fcntl(inherited, F_DUPFD_CLOEXEC, STDERR_FILENO + 2));
    if (!moved) return std::unexpected(errno);
    inherited = moved.get();
  }
  SpawnSetup setup;
  if (int rc = setup.prepare("/", output_file->fd(), error_file->fd(), true, inherited)) {
    return std::unexpected(rc);
  }
  std::vector<std::string> environment = environment_given.inherit
                                             ? environment_with(environment_given.variables)
                                             : environment_given.variables;
  const std::vector<char*> envp = pointers_to(environment);
  pid_t pid = -1;
  if (int rc = setup.spawn(&pid, program, args, true, envp.data())) return std::unexpected(rc);
  const Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

  // Only the ends are kept: the last lines name the failure.
  constexpr std::size_t kKept = 64 * 1024;
  Finished finished;
  const auto read_new = [&] {
    for (auto [file, kept, stream] :
         {std::tuple{&*output_file, &finished.output, OutputStream::kOutput},
          std::tuple{&*error_file, &finished.error_output, OutputStream::kError}}) {
      file->read_new([&](std::string_view piece) {
        if (on_output) on_output(stream, piece);
        kept->append(piece);
        if (kept->size() > 2 * kKept) kept->erase(0, kept->size() - kKept);
      });
    }
  };
  int status = 0;
  for (;;) {
    read_new();
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) break;
    if (ended < 0 && errno != EINTR) return std::unexpected(errno);
    wait_for_end(pidfd.get(), std::chrono::milliseconds(50));
  }
  read_new();
  finished.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return finished;
}

std::optional<std::string> find_program(const std::string& name) {
  const auto runnable = [](const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
  };
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (runnable(name)) return name;
    return std::nullopt;
  }
  // The search posix_spawnp makes: an unset PATH means the system's default.
  const char* path = std::getenv("PATH");
  const std::string_view folders = path != nullptr ? path : "/bin:/usr/bin";
  std::size_t start = 0;
  while (start <= folders.size()) {
    const auto end = std::min(folders.find(':', start), folders.size());
    const std::string_view folder = folders.substr(start, end - start);
    // An empty entry stands for the current folder.
    const std::string candidate =
        (folder.empty() ? std::string(".") : std::string(folder)) + "/" + name;
    if (runnable(candidate)) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

SysResult<void> start_detached(const std::string& program, const std::vector<std::string>& args) {
  if (args.empty()) return std::unexpected(EINVAL);
  SpawnSetup setup;
  if (int rc = setup.prepare("", -1, -1, true)) return std::unexpected(rc);
  pid_t pid = -1;
  if (int rc = setup.spawn(&pid, program, args, true)) return std::unexpected(rc);
  return {};
}

}  // namespace kiv::platform
