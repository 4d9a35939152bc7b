#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/files.h"

namespace kiv::platform {

// Reads from `offset` on until the buffer is full or the file ends, without
// moving the file position; answers the bytes read.
SysResult<std::size_t> read_full_at(const Fd& fd, std::span<std::uint8_t> buffer,
                                    std::uint64_t offset);

// Writes the ranges one after another, as few system calls as the system
// allows, retrying short writes; answers the bytes written, which is less
// than the ranges hold only when a write made no progress.
SysResult<std::size_t> write_gather(const Fd& fd,
                                    std::span<const std::span<const std::uint8_t>> ranges);

}  // namespace kiv::platform
