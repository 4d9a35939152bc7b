#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <type_traits>

#include "platform/memory.h"

namespace kiv {

// A growable array of trivially copyable values. Small ones live on the heap;
// from kMappedBytes on they live in memory mapped for them, which grows by
// remapping its pages instead of copying them, so a table of hundreds of
// megabytes grows without a second copy in memory. New elements are not
// initialised unless asked for, so untouched capacity costs no memory.
template <typename T>
class PodBuffer {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  PodBuffer() = default;
  PodBuffer(const PodBuffer&) = delete;
  PodBuffer& operator=(const PodBuffer&) = delete;
  PodBuffer(PodBuffer&& other) noexcept { swap(other); }
  PodBuffer& operator=(PodBuffer&& other) noexcept {
    PodBuffer gone(std::move(other));
    swap(gone);
    return *this;
  }
  ~PodBuffer() { release(); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  T& back() { return data_[size_ - 1]; }
  std::span<const T> view() const { return {data_, size_}; }
  std::span<T> view() { return {data_, size_}; }

  void push_back(T value) {
    if (size_ == capacity_) grow(size_ + 1);
    data_[size_++] = value;
  }
  // Room for at least n more elements past the end, to be written in place
  // and then taken in by commit(): one capacity check for a run of them.
  T* room(std::size_t n) {
    if (capacity_ - size_ < n) grow(size_ + n);
    return data_ + size_;
  }
  void commit(std::size_t n) { size_ += n; }
  // Shrinks or grows; new elements are set to `fill`.
  void resize(std::size_t n, T fill) {
    if (n > capacity_) grow(n);
    for (std::size_t i = size_; i < n; ++i) data_[i] = fill;
    size_ = n;
  }
  // Grows or shrinks, setting new elements to all-zero bytes.
  void resize_zeroed(std::size_t n) {
    if (n > capacity_) grow(n);
    if (n > size_) std::memset(static_cast<void*>(data_ + size_), 0, (n - size_) * sizeof(T));
    size_ = n;
  }
  // Sets n elements, all zero. The first fill of a large buffer takes fresh
  // pages from the system, which are zero already: they are left untouched,
  // since a first touch costs a page fault and pages that are then only read
  // never take memory.
  void assign_zeroed(std::size_t n) {
    if (capacity_ == 0 && n * sizeof(T) >= kMappedBytes) {
      grow(n);
      size_ = n;
      return;
    }
    size_ = 0;
    resize_zeroed(n);
  }
  void truncate(std::size_t n) {
    if (n < size_) size_ = n;
  }

 private:
  void swap(PodBuffer& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }
  static constexpr std::size_t kMappedBytes = std::size_t{4} << 20;
  static constexpr std::size_t kHugePage = std::size_t{2} << 20;

  bool mapped() const { return capacity_ * sizeof(T) >= kMappedBytes; }
  void release() {
    if (mapped()) {
      platform::unmap_memory(data_, capacity_ * sizeof(T));
    } else {
      std::free(data_);
    }
  }
  void grow(std::size_t needed) {
    std::size_t capacity = capacity_ < 64 ? 64 : capacity_ + capacity_ / 2;
    if (capacity < needed) capacity = needed;
    std::size_t bytes = capacity * sizeof(T);
    void* moved = nullptr;
    if (bytes < kMappedBytes) {
      moved = std::realloc(static_cast<void*>(data_), bytes);
    } else {
      // Whole huge pages, so the last one is not wasted on small pages.
      bytes = (bytes + kHugePage - 1) / kHugePage * kHugePage;
      capacity = bytes / sizeof(T);
      if (mapped()) {
        moved = platform::remap_memory(data_, capacity_ * sizeof(T), bytes);
      } else {
        moved = platform::map_memory(bytes);
        if (moved != nullptr) {
          if (size_ != 0) std::memcpy(moved, static_cast<void*>(data_), size_ * sizeof(T));
          std::free(data_);
        }
      }
    }
    if (moved == nullptr) throw std::bad_alloc();
    data_ = static_cast<T*>(moved);
    capacity_ = capacity;
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace kiv
