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

// Asks for huge pages for the whole 2 MiB pages inside a block that has not
// been touched yet, so that filling it costs one page fault per 2 MiB instead
// of one per 4 KiB. Only advice: the block works the same without.
void prefer_huge_pages(void* block, std::size_t bytes);

// Makes freed large buffers stay with the process for reuse instead of going
// back to the system at once. Replies and request bodies of up to 32 MiB are
// made and dropped on every piece of a transfer; handed back each time, every
// new one pays a page fault per page, which costs more than the file I/O
// itself. Call once at start, before other threads run.
void keep_large_buffers();

}  // namespace kiv::platform
