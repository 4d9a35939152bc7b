#pragma once

#include <string>

#include "common/app.h"
#include "common/command_error.h"
#include "common/services.h"

namespace kiv {

// The blocking step of `kiv_ai_add`: asks the user for a folder and copies the
// server and model files (every file directly in it) into `destination`, this
// build's AI folder. Success also when the user cancels or picks the AI
// folder itself. Fails with "not the ai folder" when the picked folder (or its
// "ai" subfolder) is not complete, else with the OS error text of the step
// that failed; files copied before a failure stay. Blocks on the picker and
// the copy: call it on a blocking worker.
Result<void> kiv_ai_add_task(Dialogs& dialogs, const std::string& destination, const App& app);

}  // namespace kiv
