#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/command_error.h"

namespace kiv {

// One written piece file.
struct Piece {
  std::string file;        // bare file name in the output folder
  std::string name;        // the unit's decoded name, possibly empty
  std::uint32_t elements;  // the unit's element count
  std::uint64_t bytes;     // the file's size
};

// Splits the model at `source` into one IFC file per storey or other spatial
// unit in `output_folder` (made when missing) and answers the pieces in unit
// order. Each piece is written as "<name>.part" and renamed when complete. On
// failure nothing is removed: finished pieces keep their names and the
// failing batch's files stay as ".part" files. Only a failed allocation
// removes them, with what it took, and answers "Cannot allocate memory".
Result<std::vector<Piece>> ifc_split(const std::string& source, const std::string& output_folder);

}  // namespace kiv
