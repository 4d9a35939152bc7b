/*
 * Keeps the opened PDF paths in a locked vector whose indices are PDF numbers. opened_merge
 * appends paths and numbers them, opened_get copies one path out, and opened_read_range reads the
 * file only after that copy, outside the lock.
 */
#include "pdffile/opened.h"

#include "pdffile/file_range.h"
#include "pdffile/pdf_paths.h"

namespace kiv {

Opened::Opened(std::vector<std::string> paths) : paths_(std::move(paths)) {}

std::size_t Opened::count() const noexcept {
  std::lock_guard lock(mutex_);
  return paths_.size();
}

std::vector<std::string> Opened::paths() const noexcept {
  std::lock_guard lock(mutex_);
  return paths_;
}

// One lock spans the whole loop, so every number answered by one call comes from one consistent
// list; each path is found by a linear scan.
std::vector<std::uint64_t> opened_merge(Opened& opened,
                                        const std::vector<std::string>& paths) noexcept {
  std::vector<std::uint64_t> numbers;
  numbers.reserve(paths.size());
  std::lock_guard lock(opened.mutex_);
  for (const std::string& path : paths) {
    std::size_t i = 0;
    // Entries appended earlier in this call count too.
    while (i < opened.paths_.size() && !same_path(opened.paths_[i], path)) ++i;
    // When no entry matched, i equals the old size, which is exactly the new entry's number.
    if (i == opened.paths_.size()) opened.paths_.push_back(path);
    numbers.push_back(i);
  }
  return numbers;
}

Result<std::string> opened_get(const Opened& opened, std::optional<std::uint64_t> n) noexcept {
  const std::uint64_t i = n.value_or(0);
  std::lock_guard lock(opened.mutex_);
  if (i >= opened.paths_.size()) return fail(kNoFile);
  return opened.paths_[i];
}

Result<Bytes> opened_read_range(const Opened& opened, std::optional<std::uint64_t> n,
                                std::uint64_t at, std::uint64_t len) {
  auto path = opened_get(opened, n);
  if (!path) return std::unexpected(path.error());
  return read_file_range(*path, at, len);
}

}  // namespace kiv
