#include "ai/commands.h"

namespace kiv {

std::span<const CommandEntry> ai_commands() { return {}; }

}  // namespace kiv
