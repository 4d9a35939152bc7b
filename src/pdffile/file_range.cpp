/*
 * Answers a bounded slice of a file: it opens the file, refuses folders, and limits the count by
 * the request, the bytes past at and kMaxReadBytes. It then positions, and fills one buffer of
 * exactly that size.
 */
#include "pdffile/file_range.h"

#include <algorithm>

#include "pdffile/documents_root.h"
#include "platform/files.h"
#include "platform/memory.h"

namespace kiv {

Result<Bytes> read_file_range(const std::string& path, std::uint64_t at, std::uint64_t len) {
  auto file = platform::open_file(path, platform::OpenMode::kRead);
  if (!file) return fail(kNotFound);
  auto info = platform::file_info(*file);
  if (!info) return fail_os(info.error());
  // A folder opens for reading here; it is no file to read.
  if (info->is_dir) return fail(kNotFound);

  // Guards the subtraction: at 50 on a ten-byte file gives 0 rather than a wrapped huge count.
  const std::uint64_t available = at <= info->size ? info->size - at : 0;
  const std::uint64_t count = std::min({len, available, kMaxReadBytes});
  if (auto moved = platform::seek(*file, at); !moved) return fail_os(moved.error());
  Bytes bytes;
  bytes.reserve(count);
  platform::prefer_huge_pages(bytes.data(), count);
  bytes.resize(count);
  auto read = platform::read_full(*file, bytes);
  if (!read) return fail_os(read.error());
  // Fewer bytes than the size query promised means the file shrank meanwhile.
  if (*read < count) return fail(kFailedToFill);
  return bytes;
}

}  // namespace kiv
