#pragma once

#include <span>

#include "common/command_call.h"

namespace kiv {

std::span<const CommandEntry> ai_commands();

}  // namespace kiv
