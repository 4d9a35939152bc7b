#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"

namespace kiv::platform {

// Ends this process at once with the status: no exit handlers, no clean-up.
[[noreturn]] void exit_now(int status);

// This process's command-line arguments, its program path first.
std::vector<std::string> own_arguments();

// The folder of this process's executable file, links resolved; none when
// the system does not say.
std::optional<std::string> own_executable_dir();

// Replaces this process by a new run of `program` (empty: its own executable)
// with the arguments (args[0] first), no signal blocked, no descriptor but
// the standard three and no child process: every other descriptor is marked
// close-on-exec first, and stays so when the exec fails, and every child is
// killed and reaped. Returns only on failure, with its errno; a program file
// that cannot be started fails before any child is touched.
SysResult<void> app_restart(const std::string& program, const std::vector<std::string>& args);

// The value of an environment variable; none when unset.
std::optional<std::string> env_var(const char* name);

}  // namespace kiv::platform
