#pragma once

#include <string>

#include "common/command_error.h"
#include "ifcsplit/entity_table.h"

namespace kiv {

inline constexpr std::size_t kReadBufferBytes = 8388608;

// Reads the model once, front to back, into its entity table. Fails with the
// system's text when the file cannot be opened or read, and with
// "not an IFC file (no DATA section)", "not an IFC file (header too long)",
// "not an IFC file" or "too many entity types" for a file it cannot take.
Result<EntityTable> read_entity_table(const std::string& path);

inline constexpr const char* kTooManyTypes = "too many entity types (more than 65536)";

}  // namespace kiv
