#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/command_error.h"
#include "platform/files.h"

namespace kiv {

// A stretch of a file held in one buffer. A range outside it is read by
// moving the window so that it starts at the range, which skips unneeded
// parts of the file without reading them.
class SourceWindow {
 public:
  static Result<SourceWindow> open(const std::string& path, std::size_t buffer_bytes);

  // True when the window holds all of [offset, offset + length).
  bool holds(std::uint64_t offset, std::size_t length) const {
    return offset >= start_ && offset - start_ <= filled_ && length <= filled_ - (offset - start_);
  }
  // Moves the window to start at `offset`, growing the buffer when `length`
  // exceeds it. Views handed out before are invalid afterwards. Fails with
  // "failed to fill whole buffer" when the file ends before offset + length.
  Result<void> load(std::uint64_t offset, std::size_t length);
  // A range the window holds.
  std::string_view view(std::uint64_t offset, std::size_t length) const {
    return {reinterpret_cast<const char*>(buffer_.get()) + (offset - start_), length};
  }

 private:
  SourceWindow(platform::Fd file, std::size_t buffer_bytes);

  platform::Fd file_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t capacity_;
  std::uint64_t start_ = 0;  // file offset of buffer_[0]
  std::size_t filled_ = 0;
};

// A file written from byte ranges that lie elsewhere (a SourceWindow, a
// text of the caller), gathered into one write per many ranges instead of
// being copied into a buffer first. Ranges that follow each other in memory
// merge into one.
class GatherWriter {
 public:
  static Result<GatherWriter> create(const std::string& path);

  // Queues bytes for writing; they must stay unchanged until the next flush.
  void add(std::string_view bytes) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    if (!ranges_.empty() && ranges_.back().data() + ranges_.back().size() == data) {
      ranges_.back() = {ranges_.back().data(), ranges_.back().size() + bytes.size()};
    } else {
      ranges_.emplace_back(data, bytes.size());
    }
  }
  // True when enough ranges are queued that a flush should follow.
  bool full() const { return ranges_.size() >= kFlushRanges; }
  // Writes the queued ranges.
  Result<void> flush();
  // Writes the queued ranges and closes the file.
  Result<void> close();

 private:
  // One gathering write takes up to 1024 ranges.
  static constexpr std::size_t kFlushRanges = 1024;
  explicit GatherWriter(platform::Fd file) : file_(std::move(file)) {}

  platform::Fd file_;
  std::vector<std::span<const std::uint8_t>> ranges_;
};

}  // namespace kiv
