#include "ifcsplit/entity_table.h"

#include <algorithm>

namespace kiv {
namespace {

// The flat table may reach this many slots whatever the entity count (256 KiB).
constexpr std::size_t kDenseFloor = std::size_t{1} << 16;
// Beyond the floor, it may hold this many slots per entity recorded so far.
constexpr std::size_t kDenseSlotsPerEntity = 4;
constexpr std::size_t kDenseStep = 4096;

}  // namespace

std::uint32_t SparseIds::find(std::uint32_t id) const {
  const std::size_t n = entries_.size();
  if (n == 0) return 0;
  const std::uint64_t* entries = entries_.data();
  const std::uint64_t low = entries[0] >> 32;
  const std::uint64_t high = entries[n - 1] >> 32;
  if (id < low || id > high) return 0;
  // The first entry past the id's last one lies in [begin, end]: steps that
  // double from the guess bound it, and a binary search finds it.
  const std::uint64_t past = std::uint64_t{id} << 32 | 0xFFFFFFFFu;
  std::size_t guess = high == low ? 0
                                  : static_cast<std::size_t>(static_cast<double>(id - low) /
                                                             static_cast<double>(high - low) *
                                                             static_cast<double>(n - 1));
  guess = std::min(guess, n - 1);
  std::size_t begin = guess + 1;
  std::size_t end = begin;
  std::size_t step = 1;
  if (entries[guess] <= past) {
    for (; end < n && entries[end] <= past; step *= 2) {
      begin = end + 1;
      end = begin + step;
    }
    end = std::min(end, n);
  } else {
    begin = end = guess;
    for (; begin > 0 && entries[begin - 1] > past; step *= 2) {
      end = begin - 1;
      begin = end > step ? end - step : 0;
    }
  }
  const std::uint64_t* after = std::upper_bound(entries + begin, entries + end, past);
  if (after == entries) return 0;
  const std::uint64_t entry = *(after - 1);
  return (entry >> 32) == id ? static_cast<std::uint32_t>(entry) : 0;
}

void SparseIds::seal() {
  if (!sorted_) std::sort(entries_.data(), entries_.data() + entries_.size());
  sorted_ = true;
}

void IdTable::set(std::uint32_t id, std::uint32_t slot, std::size_t entity_count) {
  if (id >= dense_.size()) {
    const std::size_t wanted = std::size_t{id} + 1;
    const std::size_t limit = std::max(kDenseFloor, kDenseSlotsPerEntity * (entity_count + 1));
    if (wanted > limit) {
      sparse_.add(id, slot);
      return;
    }
    // Grown a few pages at a time rather than id by id; zeroing touches the
    // memory, so it never runs far ahead of the ids.
    dense_.resize_zeroed(std::min(limit, std::max(wanted, dense_.size() + kDenseStep)));
  }
  dense_[id] = slot;
}

std::uint64_t EntityTable::escaped(const Escapes& escapes, std::uint32_t index) {
  const auto it =
      std::lower_bound(escapes.begin(), escapes.end(), index,
                       [](const auto& entry, std::uint32_t i) { return entry.first < i; });
  return it->second;
}

std::uint64_t EntityTable::offset(std::uint32_t index) const {
  std::uint32_t i = index >> kCheckpointShift << kCheckpointShift;
  std::uint64_t at = checkpoints_[index >> kCheckpointShift];
  for (; i < index; ++i) at += length(i) + gap(i + 1);
  return at;
}

void EntityTable::add_entity(std::uint32_t id, std::uint64_t offset, std::uint32_t length,
                             std::uint16_t type) {
  if (ref_starts_.empty()) ref_starts_.push_back(0);
  const auto index = static_cast<std::uint32_t>(types_.size());
  ids_.set(id, index + 1, index);
  if ((index & ((1u << kCheckpointShift) - 1)) == 0) checkpoints_.push_back(offset);
  const std::uint64_t gap = offset - end_;
  gaps_.push_back(gap < kEscape8 ? static_cast<std::uint8_t>(gap) : kEscape8);
  if (gap >= kEscape8) big_gaps_.emplace_back(index, gap);
  lengths_.push_back(length < kEscape16 ? static_cast<std::uint16_t>(length) : kEscape16);
  if (length >= kEscape16) big_lengths_.emplace_back(index, length);
  end_ = offset + length;
  types_.push_back(type);
  ref_starts_.push_back(static_cast<std::uint32_t>(refs_.size()));
}

}  // namespace kiv
