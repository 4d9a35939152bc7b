#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/files.h"

namespace kiv::platform {

// Memory that the program and its web process both map: an anonymous memory
// file (memfd) sealed against shrinking, so that neither side can take pages
// away under the other's mapping. It has no name in any file system and goes
// away with its last descriptor and mapping. Not thread-safe: one call owns a
// region at a time.
class SharedRegion {
 public:
  SharedRegion() = default;
  SharedRegion(SharedRegion&& other) noexcept;
  SharedRegion& operator=(SharedRegion&& other) noexcept;
  SharedRegion(const SharedRegion&) = delete;
  SharedRegion& operator=(const SharedRegion&) = delete;
  ~SharedRegion();

  // A new, empty region.
  static SysResult<SharedRegion> create();
  // Takes a descriptor another process sent. Answers EINVAL unless it is a
  // memory file sealed against shrinking: anything else (a plain file, a
  // pipe) could be cut short or reach the disk.
  static SysResult<SharedRegion> adopt(int fd);

  // Makes at least `bytes` usable, growing the memory file when it is
  // smaller, and maps it; what was there stays.
  SysResult<void> reserve(std::size_t bytes);
  // Maps at least `bytes` of a region that the other side may have grown;
  // answers EINVAL when the memory file holds fewer.
  SysResult<void> map_at_least(std::size_t bytes);

  // What tells this memory file from every other one alive: the same region
  // sent twice gives the same answer.
  SysResult<std::uint64_t> identity() const;

  std::uint8_t* data() const { return data_; }
  std::size_t mapped() const { return mapped_; }
  int fd() const { return fd_; }

 private:
  explicit SharedRegion(int fd) : fd_(fd) {}
  SysResult<void> map(std::size_t bytes);
  void unmap();

  int fd_ = -1;
  std::uint8_t* data_ = nullptr;
  std::size_t mapped_ = 0;
};

}  // namespace kiv::platform
