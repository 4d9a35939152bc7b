#pragma once

#include <cstddef>

namespace kiv {

// The largest request body any road takes: a 32 MiB write piece with room to spare.
inline constexpr std::size_t kMaxBodyBytes = 64u * 1024 * 1024;

}  // namespace kiv
