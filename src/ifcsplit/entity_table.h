#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ifcsplit/pod_buffer.h"

namespace kiv {

// Bit 31 of a reference word: the reference stood inside a list or another
// nested value of the argument list. Bits 0 to 30 hold the referenced id.
inline constexpr std::uint32_t kListRef = 0x80000000u;
inline constexpr std::uint32_t kRefIdMask = 0x7FFFFFFFu;
// An entity index that names no entity.
inline constexpr std::uint32_t kNoEntity = 0xFFFFFFFFu;

struct EntityRecord {
  std::uint64_t offset = 0;      // file offset of the entity's "#"
  std::uint32_t length = 0;      // bytes from that "#" through its ";"
  std::uint32_t refs_start = 0;  // first reference word in EntityTable refs
  std::uint32_t refs_count = 0;
  std::uint16_t type = 0;  // index into EntityTable types
};

// Ids with their slots, as one sorted list of 8-byte entries: half or less
// of what a hash map takes for the same ids, and it grows without a second
// copy. Exporters that number sparsely still number in file order, so the
// list comes sorted and its ids spread evenly, and a lookup starts where the
// id's value says it should lie.
class SparseIds {
 public:
  std::size_t size() const { return entries_.size(); }
  // The slot of the id's last definition, or 0. Only after seal().
  std::uint32_t find(std::uint32_t id) const;
  void add(std::uint32_t id, std::uint32_t slot) {
    const std::uint64_t entry = std::uint64_t{id} << 32 | slot;
    if (!entries_.empty() && entry < entries_.back()) sorted_ = false;
    entries_.push_back(entry);
  }
  // Sorts what add() left out of order; lookups may follow.
  void seal();

 private:
  PodBuffer<std::uint64_t> entries_;  // id << 32 | slot
  bool sorted_ = true;
};

// Entity id -> entity index + 1 (0: no entity). Ids that are dense, as in
// almost every model, live in a flat table; ids far beyond the entity count
// go to a sorted list, so one huge id costs one entry, not gigabytes of slots.
class IdTable {
 public:
  std::uint32_t find(std::uint32_t id) const {
    if (id < dense_.size()) {
      const std::uint32_t slot = dense_[id];
      if (slot != 0 || sparse_.size() == 0) return slot;
    }
    return sparse_.find(id);
  }
  // A later definition of an id replaces the earlier one.
  void set(std::uint32_t id, std::uint32_t slot, std::size_t entity_count);
  // Ends the building; find() works from here on.
  void seal() { sparse_.seal(); }

  std::size_t dense_size() const { return dense_.size(); }
  std::size_t sparse_size() const { return sparse_.size(); }

 private:
  PodBuffer<std::uint32_t> dense_;
  SparseIds sparse_;
};

// What the split keeps of a model: the header bytes and, per entity in the
// order its text ends in the file, where the text lies, its type and the ids
// it references. Entity texts are not kept.
class EntityTable {
 public:
  std::string header;
  // Type names as UTF-8 text, indexed by EntityRecord::type.
  std::vector<std::string> types;

  std::size_t size() const { return types_.size(); }
  EntityRecord record(std::uint32_t index) const {
    return {offset(index), length(index), ref_starts_[index],
            ref_starts_[index + 1] - ref_starts_[index], types_[index]};
  }
  // Counts up from the last checkpoint; walks in file order use gap() instead.
  std::uint64_t offset(std::uint32_t index) const;
  // Bytes between the end of the previous entity (or the file's start) and
  // this entity's "#".
  std::uint64_t gap(std::uint32_t index) const {
    const std::uint8_t small = gaps_[index];
    return small != kEscape8 ? small : escaped(big_gaps_, index);
  }
  std::uint32_t length(std::uint32_t index) const {
    const std::uint16_t small = lengths_[index];
    return small != kEscape16 ? small : static_cast<std::uint32_t>(escaped(big_lengths_, index));
  }
  std::uint16_t type(std::uint32_t index) const { return types_[index]; }
  const std::string& type_name(std::uint32_t index) const { return types[types_[index]]; }

  // The entity index an id names, or kNoEntity.
  std::uint32_t resolve(std::uint64_t id) const {
    if (id > 0xFFFFFFFFu) return kNoEntity;
    return ids_.find(static_cast<std::uint32_t>(id)) - 1;
  }
  const IdTable& ids() const { return ids_; }
  std::span<const std::uint32_t> all_refs() const { return refs_.view(); }

  // Building, in file order (used by the reader).
  void add_ref(std::uint32_t word) { refs_.push_back(word); }
  std::size_t ref_count() const { return refs_.size(); }
  void drop_refs_from(std::size_t start) { refs_.truncate(start); }
  void add_entity(std::uint32_t id, std::uint64_t offset, std::uint32_t length, std::uint16_t type);
  // After the last entity: readies the id lookups.
  void seal() { ids_.seal(); }

 private:
  friend std::span<const std::uint32_t> ifc_entity_refs(const EntityTable&, std::uint32_t);

  static constexpr std::uint8_t kEscape8 = 0xFF;
  static constexpr std::uint16_t kEscape16 = 0xFFFF;
  static constexpr unsigned kCheckpointShift = 6;
  using Escapes = std::vector<std::pair<std::uint32_t, std::uint64_t>>;
  static std::uint64_t escaped(const Escapes& escapes, std::uint32_t index);

  // Memory per entity is what limits the models that can be split, and fresh
  // memory is slow to touch, so a record is kept in 9 bytes: the gap before
  // the entity in one byte and its length in two (larger values escape to a
  // side list), its first reference word and its type. Every 64th entity
  // keeps its full offset; the others count up from there. ref_starts_ has
  // one more entry than there are entities, so a run's count is the
  // distance to the next start.
  PodBuffer<std::uint8_t> gaps_;
  PodBuffer<std::uint16_t> lengths_;
  PodBuffer<std::uint32_t> ref_starts_;
  PodBuffer<std::uint16_t> types_;
  PodBuffer<std::uint64_t> checkpoints_;
  Escapes big_gaps_;
  Escapes big_lengths_;
  std::uint64_t end_ = 0;  // end of the last entity's text
  PodBuffer<std::uint32_t> refs_;
  IdTable ids_;
};

// The entity's reference words, in the order they stand in its text.
inline std::span<const std::uint32_t> ifc_entity_refs(const EntityTable& table,
                                                      std::uint32_t index) {
  const std::uint32_t start = table.ref_starts_[index];
  return {table.refs_.data() + start, table.ref_starts_[index + 1] - start};
}

}  // namespace kiv
