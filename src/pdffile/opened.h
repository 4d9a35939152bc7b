#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/command_error.h"
#include "common/reply.h"

namespace kiv {

// The PDFs opened in this run. A path's position, from 0, is its PDF number and
// keeps its meaning for the whole run: entries are only ever appended. One lock
// guards the list and is held only for the list operation itself, never across
// file access. The locked sections cannot fail; should one fault anyway (out of
// memory), the process ends there, so the lock is never left half-way.
class Opened {
 public:
  // The start list, taken as given: a file named twice holds two numbers.
  explicit Opened(std::vector<std::string> paths = {});
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;

  std::size_t count() const noexcept;
  // A copy of the whole list, in number order.
  std::vector<std::string> paths() const noexcept;

 private:
  friend std::vector<std::uint64_t> opened_merge(Opened& opened,
                                                 const std::vector<std::string>& paths) noexcept;
  friend Result<std::string> opened_get(const Opened& opened,
                                        std::optional<std::uint64_t> n) noexcept;

  mutable std::mutex mutex_;
  std::vector<std::string> paths_;
};

// Adds the paths that equal no entry (by same_path) and answers one number per
// given path, in the given order; a path equal to an entry keeps its number.
std::vector<std::uint64_t> opened_merge(Opened& opened,
                                        const std::vector<std::string>& paths) noexcept;

// A copy of the path of PDF `n` (absent: 0), or "no file".
Result<std::string> opened_get(const Opened& opened, std::optional<std::uint64_t> n) noexcept;

// At most 32 MiB of PDF `n` from the offset `at`: "no file", "not found" when it
// cannot be opened, "failed to fill whole buffer" when it shrank meanwhile, or
// the system's text for a failed size query, positioning or read.
Result<Bytes> opened_read_range(const Opened& opened, std::optional<std::uint64_t> n,
                                std::uint64_t at, std::uint64_t len);

inline constexpr const char* kNoFile = "no file";

}  // namespace kiv
