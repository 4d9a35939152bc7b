#pragma once

namespace kiv {

// Makes SIGTERM, SIGINT and SIGHUP (a logout, `kill`, a closed terminal) end
// the main loop, so that they take the same exit road as closing the window.
// A signal the program was started with ignored stays ignored. Call on the
// main thread before the main loop runs.
void exit_signals_install();

}  // namespace kiv
