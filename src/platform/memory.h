#pragma once

#include <cstddef>

namespace kiv::platform {

// Large blocks of anonymous memory for tables of hundreds of megabytes. They
// come from the system directly and ask for huge pages, which makes the first
// touch of fresh memory far cheaper; growing one remaps its pages instead of
// copying them. Each answers nullptr on failure.
void* map_memory(std::size_t bytes);
void* remap_memory(void* block, std::size_t old_bytes, std::size_t new_bytes);
void unmap_memory(void* block, std::size_t bytes);

}  // namespace kiv::platform
