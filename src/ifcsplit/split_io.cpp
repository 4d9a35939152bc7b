#include "ifcsplit/split_io.h"

#include <cstring>

namespace kiv {

SequentialReader::SequentialReader(platform::Fd file, std::size_t buffer_bytes)
    : file_(std::move(file)),
      // Not zero-filled: reads fill it, and first touches of memory cost.
      buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(buffer_bytes)),
      capacity_(buffer_bytes) {}

Result<SequentialReader> SequentialReader::open(const std::string& path, std::size_t buffer_bytes) {
  auto file = platform::open_file(path, platform::OpenMode::kRead);
  if (!file) return fail_os(file.error());
  return SequentialReader(std::move(*file), buffer_bytes);
}

Result<bool> SequentialReader::refill() {
  position_ += end_ - begin_;
  auto read = platform::read_full(file_, {buffer_.get(), capacity_});
  if (!read) return fail_os(read.error());
  begin_ = 0;
  end_ = *read;
  return *read > 0;
}

Result<std::string_view> SequentialReader::read(std::uint64_t offset, std::size_t length,
                                                std::string& scratch) {
  // Drop what lies before the range. A stretch longer than the buffer is
  // skipped with a seek rather than read: a later batch of a split passes
  // over most of the model, and reading it would only be thrown away. A seek
  // past the end of a file that shrank ends in the same failure below.
  if (offset - position_ > capacity_ + (end_ - begin_)) {
    if (auto sought = platform::seek(file_, offset); !sought) return fail_os(sought.error());
    position_ = offset;
    begin_ = end_ = 0;
  }
  while (position_ + (end_ - begin_) <= offset) {
    auto more = refill();
    if (!more) return std::unexpected(more.error());
    if (!*more) return fail(kFailedToFill);
  }
  if (offset > position_) {
    begin_ += static_cast<std::size_t>(offset - position_);
    position_ = offset;
  }
  const auto* bytes = reinterpret_cast<const char*>(buffer_.get());
  if (end_ - begin_ >= length) {
    std::string_view text(bytes + begin_, length);
    begin_ += length;
    position_ += length;
    return text;
  }
  scratch.assign(bytes + begin_, end_ - begin_);
  position_ += end_ - begin_;
  begin_ = end_;
  while (scratch.size() < length) {
    auto more = refill();
    if (!more) return std::unexpected(more.error());
    if (!*more) return fail(kFailedToFill);
    const std::size_t take = std::min(length - scratch.size(), end_);
    scratch.append(bytes, take);
    begin_ = take;
    position_ += take;
  }
  return std::string_view(scratch);
}

BufferedWriter::BufferedWriter(platform::Fd file, std::size_t buffer_bytes,
                               std::unique_ptr<std::uint8_t[]> buffer)
    : file_(std::move(file)),
      buffer_(buffer ? std::move(buffer)
                     : std::make_unique_for_overwrite<std::uint8_t[]>(buffer_bytes)),
      capacity_(buffer_bytes) {}

Result<BufferedWriter> BufferedWriter::create(const std::string& path, std::size_t buffer_bytes,
                                              std::unique_ptr<std::uint8_t[]> reuse) {
  auto file = platform::open_file(path, platform::OpenMode::kWriteTruncate);
  if (!file) return fail_os(file.error());
  return BufferedWriter(std::move(*file), buffer_bytes, std::move(reuse));
}

BufferedWriter::~BufferedWriter() {
  if (file_) (void)flush();
}

Result<void> BufferedWriter::flush() {
  if (used_ == 0) return {};
  auto written = platform::write_full(file_, {buffer_.get(), used_});
  if (!written) return fail_os(written.error());
  if (*written < used_) return fail(kFailedToWrite);
  used_ = 0;
  return {};
}

Result<void> BufferedWriter::write(std::string_view bytes) {
  if (bytes.size() > capacity_ - used_) {
    if (auto flushed = flush(); !flushed) return flushed;
    if (bytes.size() >= capacity_) {
      auto written = platform::write_full(
          file_, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
      if (!written) return fail_os(written.error());
      if (*written < bytes.size()) return fail(kFailedToWrite);
      return {};
    }
  }
  std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
  return {};
}

Result<void> BufferedWriter::close() {
  auto flushed = flush();
  file_ = platform::Fd();
  return flushed;
}

}  // namespace kiv
