#pragma once

#include <cstdint>
#include <string>

#include "common/command_error.h"
#include "common/reply.h"

namespace kiv {

// The most bytes one ranged read answers.
inline constexpr std::uint64_t kMaxReadBytes = 33554432;  // 32 MiB

// Up to `len` bytes (never more than 32 MiB) of the file from `at`, in one
// buffer of exactly the answer's size. "not found" when the path cannot be
// opened as a file, "failed to fill whole buffer" when it shrank meanwhile, or
// the system's text for a failed size query, positioning or read. The file is
// closed before the answer on every path.
Result<Bytes> read_file_range(const std::string& path, std::uint64_t at, std::uint64_t len);

}  // namespace kiv
