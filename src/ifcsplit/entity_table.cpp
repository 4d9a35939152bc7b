#include "ifcsplit/entity_table.h"

namespace kiv {
namespace {

// The flat table may reach this many slots whatever the entity count (4 MiB).
constexpr std::size_t kDenseFloor = std::size_t{1} << 20;
// Beyond the floor, it may hold this many slots per entity recorded so far.
constexpr std::size_t kDenseSlotsPerEntity = 4;

}  // namespace

void IdTable::set(std::uint32_t id, std::uint32_t slot, std::size_t entity_count) {
  if (id >= dense_.size()) {
    const std::size_t wanted = std::size_t{id} + 1;
    if (wanted > kDenseFloor && wanted > kDenseSlotsPerEntity * (entity_count + 1)) {
      sparse_.set(id, slot);
      return;
    }
    dense_.resize_zeroed(wanted);
  }
  dense_[id] = slot;
}

void EntityTable::add_entity(std::uint32_t id, std::uint64_t offset, std::uint32_t length,
                             std::uint16_t type) {
  if (ref_starts_.empty()) ref_starts_.push_back(0);
  const std::size_t index = offsets_.size();
  ids_.set(id, static_cast<std::uint32_t>(index + 1), index);
  offsets_.push_back(offset);
  lengths_.push_back(length);
  types_.push_back(type);
  ref_starts_.push_back(static_cast<std::uint32_t>(refs_.size()));
}

}  // namespace kiv
