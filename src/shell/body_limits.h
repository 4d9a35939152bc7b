#pragma once

#include <cstddef>

namespace kiv {

// The largest request body any road takes: a 32 MiB write piece with room to spare.
inline constexpr std::size_t kMaxBodyBytes = 64u * 1024 * 1024;

// The failure of a call whose body is larger, on every road; each refuses it
// before any memory is set aside for the body.
static_assert(kMaxBodyBytes == 64u * 1024 * 1024, "the text names the limit");
inline constexpr const char* kBodyTooLarge = "request body larger than 64 MiB";

}  // namespace kiv
