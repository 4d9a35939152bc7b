/*
 * Keeps a shared memory region on a memfd. create makes the memfd and seals it against shrinking,
 * and adopt accepts a received descriptor only when that seal is already present. reserve grows
 * the file before mapping, while map_at_least maps only what the file already holds. Both go
 * through map, which maps again from scratch whenever more bytes are needed, so data() may move
 * after either call and older pointers become invalid.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/shared_region.h"

namespace kiv::platform {
namespace {

SysResult<std::size_t> file_size(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(errno);
  return static_cast<std::size_t>(info.st_size);
}

}  // namespace

SharedRegion::SharedRegion(SharedRegion&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      data_(std::exchange(other.data_, nullptr)),
      mapped_(std::exchange(other.mapped_, 0)) {}

SharedRegion& SharedRegion::operator=(SharedRegion&& other) noexcept {
  if (this != &other) {
    // The old mapping and descriptor are released before taking the other's. The self-check keeps
    // a self-move from closing its own descriptor.
    unmap();
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    data_ = std::exchange(other.data_, nullptr);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

SharedRegion::~SharedRegion() {
  unmap();
  if (fd_ >= 0) ::close(fd_);
}

SysResult<SharedRegion> SharedRegion::create() {
  const int fd = ::memfd_create("kiv-region", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return std::unexpected(errno);
  // The descriptor is wrapped at once, so it is closed if sealing fails.
  SharedRegion region(fd);
  // Growing stays allowed: either side may need a larger region later.
  if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_SEAL) != 0) return std::unexpected(errno);
  return region;
}

SysResult<SharedRegion> SharedRegion::adopt(int fd) {
  // The descriptor is wrapped first, so a rejected one is closed with the region instead of
  // staying open.
  SharedRegion region(fd);
  const int seals = ::fcntl(fd, F_GET_SEALS);
  if (seals < 0 || (seals & F_SEAL_SHRINK) == 0) return std::unexpected(EINVAL);
  return region;
}

SysResult<std::uint64_t> SharedRegion::identity() const {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return std::unexpected(errno);
  // Every memory file lives on the one internal file system.
  return static_cast<std::uint64_t>(info.st_ino);
}

SysResult<void> SharedRegion::reserve(std::size_t bytes) {
  auto size = file_size(fd_);
  if (!size) return std::unexpected(size.error());
  // This only grows the file: a larger file is never truncated, which the shrink seal would refuse
  // anyway.
  if (*size < bytes && ::ftruncate(fd_, static_cast<off_t>(bytes)) != 0) {
    return std::unexpected(errno);
  }
  return map(bytes);
}

SysResult<void> SharedRegion::map_at_least(std::size_t bytes) {
  auto size = file_size(fd_);
  if (!size) return std::unexpected(size.error());
  if (*size < bytes) return std::unexpected(EINVAL);
  return map(bytes);
}

SysResult<void> SharedRegion::map(std::size_t bytes) {
  // A request within the current mapping keeps that mapping. For example, with 5 bytes mapped and
  // 3 asked for, nothing changes.
  if (bytes <= mapped_) return {};
  unmap();
  if (bytes == 0) return {};
  void* at = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (at == MAP_FAILED) return std::unexpected(errno);
  data_ = static_cast<std::uint8_t*>(at);
  mapped_ = bytes;
  // The region is about to be filled or read whole: its pages come in one
  // go, writable, instead of one fault per page. Only advice.
  (void)::madvise(at, bytes, MADV_POPULATE_WRITE);
  return {};
}

void SharedRegion::unmap() {
  if (data_ != nullptr) ::munmap(data_, mapped_);
  data_ = nullptr;
  mapped_ = 0;
}

}  // namespace kiv::platform
