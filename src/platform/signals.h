#pragma once

namespace kiv::platform {

// True when this process was started with the signal ignored (as `nohup`
// does with SIGHUP, and a shell with SIGINT for a job in the background).
bool signal_ignored(int signal);

}  // namespace kiv::platform
