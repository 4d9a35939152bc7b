#pragma once

#include <span>

#include "common/command_call.h"

namespace kiv {

// Every command the pages can reach, each name once.
std::span<const CommandEntry> command_table();

// Runs the named command and answers true, or answers false without replying
// when no command has that exact name. A command that runs at once has replied
// before this returns; a task replies later from the runtime.
bool command_dispatch(CommandCall&& call);

}  // namespace kiv
