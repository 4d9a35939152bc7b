#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "common/command_error.h"

namespace kiv {

// The sibling that holds a file while it is being written: the target's path
// with ".part" appended, in the same folder so that the rename stays on one
// file system.
std::string part_path(const std::string& target);

// Writes one piece of a transfer to `target`'s part file. Offset 0 starts the
// part afresh (whatever held its name is removed, never written through); a
// later offset must equal the part's size ("offset does not match", the part
// left as it was; a missing part gives the system's text, a link or special
// file in its place a refusal).
// The last piece is flushed to the disk and the part renamed over `target` in
// one step. Answers the offset of the next piece, or the failure's text; the
// file is closed before the answer on every path. Nothing stays in memory
// between pieces: the part file is the whole state of a transfer.
Result<std::uint64_t> write_piece(const std::string& target, std::uint64_t at,
                                  std::span<const std::uint8_t> piece, bool last);

// Replaces `target` by `content` through the part file in one step, so that a
// crash at any moment leaves either the old or the new file.
Result<void> replace_file(const std::string& target, std::span<const std::uint8_t> content);

inline constexpr const char* kOffsetDoesNotMatch = "offset does not match";

}  // namespace kiv
