/*
 * Declares the table of commands that the IFC split module provides.
 */
#pragma once

#include <span>

#include "common/command_call.h"

namespace kiv {

std::span<const CommandEntry> ifcsplit_commands();

}  // namespace kiv
