#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>

#include "platform/memory.h"

namespace kiv::platform {

void* map_memory(std::size_t bytes) {
  void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return nullptr;
  // Only advice: without huge pages the memory still works.
  (void)::madvise(block, bytes, MADV_HUGEPAGE);
  return block;
}

void* remap_memory(void* block, std::size_t old_bytes, std::size_t new_bytes) {
  void* moved = ::mremap(block, old_bytes, new_bytes, MREMAP_MAYMOVE);
  if (moved == MAP_FAILED) return nullptr;
  (void)::madvise(moved, new_bytes, MADV_HUGEPAGE);
  return moved;
}

void unmap_memory(void* block, std::size_t bytes) { (void)::munmap(block, bytes); }

void prefer_huge_pages(void* block, std::size_t bytes) {
  constexpr std::uintptr_t kHugePage = 2 << 20;
  const auto at = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t begin = (at + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (at + bytes) & ~(kHugePage - 1);
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void keep_large_buffers() {
  // Large blocks come from the heap rather than from mappings of their own,
  // which would be unmapped on every free; the top of the heap is given back
  // only beyond a few transfer buffers' worth.
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
}

}  // namespace kiv::platform
