#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kiv::platform {

// Fills the buffer from the operating system's random source; blocks only until
// the source is seeded. Aborts the process when the source is unavailable.
void os_random(std::span<std::uint8_t> buffer);

}  // namespace kiv::platform
