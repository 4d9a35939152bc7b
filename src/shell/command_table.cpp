/*
 * Joins the pdffile, ifcsplit and ai command lists into one table and dispatches a call to the
 * first entry with its name, either at once or as a runtime task.
 */
#include "shell/command_table.h"

#include <memory>
#include <vector>

#include "ai/commands.h"
#include "common/runtime.h"
#include "ifcsplit/commands.h"
#include "pdffile/commands.h"

namespace kiv {

std::span<const CommandEntry> command_table() {
  // Filled once on first use under the language's static-initialization rule, so the span returned
  // stays valid for the program's life.
  static const std::vector<CommandEntry> table = [] {
    std::vector<CommandEntry> all;
    for (auto part : {pdffile_commands(), ifcsplit_commands(), ai_commands()}) {
      all.insert(all.end(), part.begin(), part.end());
    }
    return all;
  }();
  return table;
}

bool command_dispatch(CommandCall&& call) {
  for (const CommandEntry& entry : command_table()) {
    if (entry.name != call.name) continue;
    if (entry.runs == Runs::kAtOnce) {
      entry.run(std::move(call));
    } else {
      // The task owns the call; nothing waits for it or can cancel it.
      auto owned = std::make_shared<CommandCall>(std::move(call));
      owned->app->runtime->spawn([run = entry.run, owned] { run(std::move(*owned)); });
    }
    return true;
  }
  return false;
}

}  // namespace kiv
