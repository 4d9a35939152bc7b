#pragma once

#include "common/app.h"

namespace kiv {

// Starts the once-per-launch update check on the runtime's workers and
// returns at once. The window set-up step calls it once, after the main
// window exists.
void update_task_spawn(App& app);

}  // namespace kiv
