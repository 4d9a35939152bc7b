#pragma once

#include <cstdint>
#include <vector>

namespace kiv {

// An open-addressing hash map from 32-bit keys to non-zero 32-bit values; 0
// answers "absent". Small, flat and fast for the entity-index maps of a split.
class FlatMap32 {
 public:
  std::size_t size() const { return size_; }

  std::uint32_t find(std::uint32_t key) const {
    if (size_ == 0) return 0;
    for (std::size_t i = slot_of(key);; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.value == 0) return 0;
      if (slot.key == key) return slot.value;
    }
  }

  // Sets the value of the key, replacing an earlier one.
  void set(std::uint32_t key, std::uint32_t value) { *place(key) = value; }

  // Sets the value only when the key has none yet; answers whether it did.
  bool set_if_absent(std::uint32_t key, std::uint32_t value) {
    std::uint32_t* slot = place(key);
    if (*slot != 0) return false;
    *slot = value;
    return true;
  }

 private:
  struct Slot {
    std::uint32_t key = 0;
    std::uint32_t value = 0;
  };

  std::size_t slot_of(std::uint32_t key) const {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_) & mask_;
  }

  // The value cell for the key, claimed (with value 0) when the key is new.
  std::uint32_t* place(std::uint32_t key) {
    if ((size_ + 1) * 2 > slots_.size()) rehash();
    for (std::size_t i = slot_of(key);; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (slot.value == 0) {
        slot.key = key;
        ++size_;
        return &slot.value;
      }
      if (slot.key == key) return &slot.value;
    }
  }

  void rehash() {
    std::vector<Slot> old;
    old.swap(slots_);
    const std::size_t capacity = old.empty() ? 16 : old.size() * 2;
    slots_.assign(capacity, Slot{});
    mask_ = capacity - 1;
    shift_ = 64 - static_cast<unsigned>(__builtin_ctzll(capacity));
    size_ = 0;
    for (const Slot& slot : old) {
      if (slot.value != 0) *place(slot.key) = slot.value;
    }
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
  std::size_t mask_ = 0;
  unsigned shift_ = 64;
};

}  // namespace kiv
