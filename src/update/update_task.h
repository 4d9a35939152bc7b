#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "common/app.h"
#include "update/update_client.h"

namespace kiv {

// What the update task reaches outside the application handle. The program
// uses the defaults; tests shorten the wait and record the rest.
struct UpdateTaskOptions {
  std::chrono::nanoseconds wait = std::chrono::seconds(8);
  // The program's arguments, its path first; empty: this process's own.
  std::vector<std::string> args;
  // The install step's reach into the system; empty members: the system's
  // (the clean-up: the application handle's).
  UpdateHooks hooks;
  // Starts the program file (empty: this process's executable) again with the
  // arguments; returns only when that failed. Empty: the new run replaces
  // the process.
  std::function<void(const std::string&, const std::vector<std::string>&)> restart;
  std::string ca_file;  // extra trusted certificate, tests only
};

// Starts the once-per-launch update check on the runtime's workers and
// returns at once. The window set-up step calls it once, after the main
// window exists.
void update_task_spawn(App& app);
void update_task_spawn(App& app, UpdateTaskOptions options);

// The check itself, on the calling worker: wait, ask the server, offer the
// update, download it with progress in the window title, verify, install.
// Nothing it meets fails the program; failures after the user agreed end in
// the restored title and a warning.
void update_task(const App& app, const UpdateTaskOptions& options);

}  // namespace kiv
