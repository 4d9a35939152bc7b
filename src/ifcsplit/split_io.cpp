/*
 * Reads and writes the bytes of a split. SourceWindow keeps one buffer over a file and refills it
 * from an offset when a range is not held. GatherWriter queues ranges that live elsewhere and
 * writes them with one gathering call per flush, so the queued memory must outlive the flush.
 */
#include "ifcsplit/split_io.h"

#include "platform/vector_io.h"

namespace kiv {

SourceWindow::SourceWindow(platform::Fd file, std::size_t buffer_bytes)
    : file_(std::move(file)),
      // Not zero-filled: reads fill it, and first touches of memory cost.
      buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(buffer_bytes)),
      capacity_(buffer_bytes) {}

Result<SourceWindow> SourceWindow::open(const std::string& path, std::size_t buffer_bytes) {
  auto file = platform::open_file(path, platform::OpenMode::kRead);
  if (!file) return fail_os(file.error());
  // The buffer is allocated here at the asked size; nothing is read until the first load.
  return SourceWindow(std::move(*file), buffer_bytes);
}

// The whole buffer is read from offset, not only length bytes, so the ranges that follow are often
// held already. In the test's 500-byte file, load(499, 2) gets 1 byte and fails with
// kFailedToFill, while load(500, 0) succeeds with nothing read.
Result<void> SourceWindow::load(std::uint64_t offset, std::size_t length) {
  if (length > capacity_) {
    // A new buffer replaces the old one, so views taken before this call point into freed memory.
    buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(length);
    capacity_ = length;
  }
  start_ = offset;
  // Zeroing filled_ before reading leaves the window empty when the read fails.
  filled_ = 0;
  auto read = platform::read_full_at(file_, {buffer_.get(), capacity_}, offset);
  if (!read) return fail_os(read.error());
  filled_ = *read;
  if (filled_ < length) return fail(kFailedToFill);
  return {};
}

Result<GatherWriter> GatherWriter::create(const std::string& path) {
  auto file = platform::create_fresh_file(path, 0666);
  if (!file) return fail_os(file.error());
  return GatherWriter(std::move(*file));
}

Result<void> GatherWriter::flush() {
  std::size_t bytes = 0;
  // The total is taken first because ranges_ is cleared before the result is checked.
  for (const auto& range : ranges_) bytes += range.size();
  auto written = platform::write_gather(file_, ranges_);
  // The queue is dropped even on failure, so a failed flush is not retried with the same ranges.
  ranges_.clear();
  if (!written) return fail_os(written.error());
  if (*written < bytes) return fail(kFailedToWrite);
  return {};
}

Result<void> GatherWriter::close() {
  auto flushed = flush();
  // Resetting the descriptor closes the file even when the flush failed; the flush's result is
  // still returned.
  file_ = platform::Fd();
  return flushed;
}

}  // namespace kiv
