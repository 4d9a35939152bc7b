/*
 * Both calls loop on POSIX calls until the request is met. read_full_at repeats pread at a growing
 * offset. write_gather packs the ranges into batches of at most IOV_MAX iovec entries for writev,
 * resuming where a short write stopped. Interrupted calls (EINTR) are retried, and any other
 * failure is answered as its errno.
 */
#include <limits.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "platform/vector_io.h"

namespace kiv::platform {

SysResult<std::size_t> read_full_at(const Fd& fd, std::span<std::uint8_t> buffer,
                                    std::uint64_t offset) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = ::pread(fd.get(), buffer.data() + done, buffer.size() - done,
                              static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    // A zero-byte read means end of file, so the count answered may be short of the buffer.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

SysResult<std::size_t> write_gather(const Fd& fd,
                                    std::span<const std::span<const std::uint8_t>> ranges) {
  std::array<iovec, IOV_MAX> vec;
  std::size_t total = 0;
  std::size_t next = 0;  // first range not yet in `vec`
  std::size_t skip = 0;  // bytes of ranges[next] already written
  while (next < ranges.size()) {
    std::size_t count = 0;
    std::size_t bytes = 0;
    for (std::size_t i = next; i < ranges.size() && count < vec.size(); ++i, ++count) {
      // Only the first range of a batch can already be partly written, and `skip` trims its start.
      const std::size_t from = i == next ? skip : 0;
      vec[count].iov_base = const_cast<std::uint8_t*>(ranges[i].data() + from);
      vec[count].iov_len = ranges[i].size() - from;
      bytes += vec[count].iov_len;
    }
    const ssize_t n = ::writev(fd.get(), vec.data(), static_cast<int>(count));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    // No progress while bytes are pending would loop forever, so stop with the short total. A
    // batch holding only empty ranges writes 0 and moves on.
    if (n == 0 && bytes != 0) break;
    total += static_cast<std::size_t>(n);
    // Step over what was written; a short write leaves `skip` inside a range.
    std::size_t left = static_cast<std::size_t>(n) + skip;
    skip = 0;
    // Example: ranges of 3 and 5 bytes, skip 0, n = 4. The first range is passed with left 1, and
    // the second stays next with skip 1. Empty ranges are always stepped over because left >= 0.
    while (next < ranges.size() && left >= ranges[next].size()) {
      left -= ranges[next].size();
      ++next;
    }
    skip = left;
  }
  return total;
}

}  // namespace kiv::platform
