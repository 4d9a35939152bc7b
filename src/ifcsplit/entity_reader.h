#pragma once

#include <string>

#include "common/command_error.h"
#include "ifcsplit/entity_table.h"
#include "ifcsplit/step_scanner.h"

namespace kiv {

inline constexpr std::size_t kReadBufferBytes = 8388608;

// Reads the model once, front to back, into its entity table. Fails with the
// system's text when the file cannot be opened or read, and with
// "not an IFC file (no DATA section)", "not an IFC file (header too long)",
// "not an IFC file" or the scanner's text for a model beyond what the table
// records (too many types, entities or references, an entity too long).
Result<EntityTable> read_entity_table(const std::string& path);

}  // namespace kiv
