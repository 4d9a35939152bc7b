#pragma once

#include "common/app.h"
#include "common/command_error.h"

namespace kiv {

class Bridge;
struct AppContext;

// The set-up step, run once on the main thread when the main loop first turns:
// chooses the variant, records the command line's PDFs in the recent list
// (PDF variant only), builds the main window on the variant's start page and
// starts the update task. A failure is the window build's; the update task is
// then not started.
Result<void> app_setup(App& app, Bridge& bridge, const AppContext& context);

}  // namespace kiv
