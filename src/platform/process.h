#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace kiv::platform {

// A child process this program started. Dropping it neither ends nor waits
// for the process; `terminate` does both. Not safe for concurrent use: the
// owner serialises calls (the local AI keeps its child behind its lock).
class ChildProcess {
 public:
  ChildProcess() = default;
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Whether the process has ended, asked without waiting. An ended child is
  // reaped here, so later questions answer true without asking the system.
  SysResult<bool> has_ended();

  // Kills the process (SIGKILL) and waits until it is reaped. A process that
  // has already ended counts as terminated.
  SysResult<void> terminate();

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// Starts `program` with `args` (args[0] is the program's own name) in the
// working folder, with the null device on standard input, output and error,
// no other inherited descriptors, default signal handling and the program's
// environment, in which each "NAME=value" of `extra_environment` replaces the
// variable of that name. The child is killed when this program ends, however
// it ends. Answers the child or the errno of the failure (exec failures
// included). Safe to call from any thread.
SysResult<ChildProcess> spawn_process(const std::string& program,
                                      const std::vector<std::string>& args,
                                      const std::string& working_folder,
                                      const std::vector<std::string>& extra_environment = {});

// How a program that ran to its end finished.
struct Finished {
  int exit_status = 0;       // its exit code; 128 + the signal number when a signal ended it
  std::string output;        // what it wrote to standard output, its last 64 KiB at least
  std::string error_output;  // what it wrote to standard error, its last 64 KiB at least
};

// One piece of a running program's output, as it arrived.
enum class OutputStream { kOutput, kError };
using OutputHook = std::function<void(OutputStream, std::string_view)>;

// The environment of a program started here: this program's own with each
// "NAME=value" of `variables` in place of the variable of that name, or, when
// `inherit` is false, the `variables` alone.
struct Environment {
  std::vector<std::string> variables;
  bool inherit = true;
};

// Runs `program` (looked up in this program's PATH when it has no "/") with
// `args` (args[0] first) in a session of its own, in the root folder, with the
// null device on standard input, and waits for its end. Its standard output
// and error go to files in memory that are read as they grow; `on_output`,
// when given, gets every new piece of either on the calling thread, at most a
// twentieth of a second after it was written. `inherited`, when not negative,
// is handed to the program as its descriptor 3. Answers the errno of a
// failure to start it (exec failures included).
// Unlike `spawn_process`, the child is not bound to this program's life, and
// its output needs no reader (a pipe whose reader has gone would end it at
// its next write): an installer must never be cut off halfway because the
// program that started it ended.
SysResult<Finished> run_to_end(const std::string& program, const std::vector<std::string>& args,
                               const Environment& environment = {},
                               const OutputHook& on_output = {}, int inherited = -1);

// The file that running `name` would start: itself when it holds a "/",
// else the first executable file of that name in PATH. None when there is
// no such file.
std::optional<std::string> find_program(const std::string& name);

// Starts `program` (looked up in PATH when it has no "/") with `args` (args[0]
// first) in a session of its own, with the null device on its standard
// streams and no other inherited descriptors, and does not wait for it. Like
// `run_to_end`, the child is not bound to this program's life. Answers the
// errno of a failure, exec failures included.
SysResult<void> start_detached(const std::string& program, const std::vector<std::string>& args);

}  // namespace kiv::platform
