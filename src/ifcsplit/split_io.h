#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/command_error.h"
#include "platform/files.h"

namespace kiv {

// Reads a file strictly front to back through one buffer, handing out byte
// ranges in increasing order; what lies between them is read and dropped.
class SequentialReader {
 public:
  static Result<SequentialReader> open(const std::string& path, std::size_t buffer_bytes);

  // The bytes [offset, offset + length). Offsets must not go backwards. The
  // view lives until the next call; `scratch` holds it when it straddles the
  // buffer. Fails with "failed to fill whole buffer" when the file ends first.
  Result<std::string_view> read(std::uint64_t offset, std::size_t length, std::string& scratch);

 private:
  SequentialReader(platform::Fd file, std::size_t buffer_bytes);
  Result<bool> refill();  // false at the end of the file

  platform::Fd file_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t capacity_;
  std::size_t begin_ = 0;       // next unread byte in the buffer
  std::size_t end_ = 0;         // end of the valid bytes in the buffer
  std::uint64_t position_ = 0;  // file offset of buffer_[begin_]
};

// A file written through a buffer of its own. Whatever is still buffered
// when it is dropped is written out, and a failure then is ignored.
class BufferedWriter {
 public:
  // `reuse`, when given, is a buffer of buffer_bytes from an earlier writer:
  // fresh memory is slow to touch the first time, so a split hands its
  // buffers from one batch of pieces to the next.
  static Result<BufferedWriter> create(const std::string& path, std::size_t buffer_bytes,
                                       std::unique_ptr<std::uint8_t[]> reuse = nullptr);
  BufferedWriter(BufferedWriter&&) = default;
  BufferedWriter& operator=(BufferedWriter&&) = default;
  ~BufferedWriter();

  Result<void> write(std::string_view bytes);
  // Writes out the buffer and closes the file.
  Result<void> close();
  // The buffer, for another writer; call after close.
  std::unique_ptr<std::uint8_t[]> take_buffer() { return std::move(buffer_); }

 private:
  BufferedWriter(platform::Fd file, std::size_t buffer_bytes,
                 std::unique_ptr<std::uint8_t[]> buffer);
  Result<void> flush();

  platform::Fd file_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t used_ = 0;
};

}  // namespace kiv
