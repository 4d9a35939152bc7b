#include "ifcsplit/commands.h"

namespace kiv {

std::span<const CommandEntry> ifcsplit_commands() { return {}; }

}  // namespace kiv
