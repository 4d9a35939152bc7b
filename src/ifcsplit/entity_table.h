#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "ifcsplit/pod_buffer.h"

namespace kiv {

// One reference of an entity's text: the id it names, and whether it stood
// inside a list or another nested value of the argument list (a list
// reference) or as an argument of its own (a direct one).
struct EntityRef {
  std::uint32_t id = 0;
  bool list = false;
  bool operator==(const EntityRef&) const = default;
};
// An entity index that names no entity.
inline constexpr std::uint32_t kNoEntity = 0xFFFFFFFFu;

struct EntityRecord {
  std::uint64_t offset = 0;      // file offset of the entity's "#"
  std::uint32_t length = 0;      // bytes from that "#" through its ";"
  std::uint32_t refs_start = 0;  // first byte of its references in EntityTable refs
  std::uint32_t refs_bytes = 0;
  std::uint16_t type = 0;  // index into EntityTable types
};

// An entity's references as they are kept: each one a number of 7 bits a
// byte, low bits first, bit 7 set on every byte but the last. The number's
// bit 0 is the list flag and its other bits the id. A reference takes one
// byte for ids below 64 and never more than half the bytes of its text
// ("#99" takes two), so a relation that lists millions of small ids keeps
// to a fraction of its text, where 32-bit words would take 1.33 times it.
class EntityRefs {
 public:
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = EntityRef;
    using difference_type = std::ptrdiff_t;
    using pointer = const EntityRef*;
    using reference = EntityRef;

    iterator() = default;
    iterator(const std::uint8_t* at, const std::uint8_t* end) : at_(at), end_(end) { decode(); }
    EntityRef operator*() const { return ref_; }
    iterator& operator++() {
      at_ = next_;
      decode();
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const iterator& other) const { return at_ == other.at_; }
    // The first byte of this reference.
    const std::uint8_t* position() const { return at_; }

   private:
    void decode() {
      if (at_ == end_) return;
      const std::uint8_t* p = at_;
      std::uint64_t value = *p & 0x7Fu;
      for (unsigned shift = 7; *p++ & 0x80u; shift += 7) {
        value |= std::uint64_t{*p & 0x7Fu} << shift;
      }
      next_ = p;
      ref_ = {static_cast<std::uint32_t>(value >> 1), (value & 1u) != 0};
    }

    const std::uint8_t* at_ = nullptr;
    const std::uint8_t* end_ = nullptr;
    const std::uint8_t* next_ = nullptr;
    EntityRef ref_;
  };

  EntityRefs() = default;
  explicit EntityRefs(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  iterator begin() const { return {bytes_.data(), bytes_.data() + bytes_.size()}; }
  iterator end() const {
    const std::uint8_t* end = bytes_.data() + bytes_.size();
    return {end, end};
  }
  // The references from byte `offset` on (an offset a reference starts at).
  iterator from(std::size_t offset) const {
    return {bytes_.data() + offset, bytes_.data() + bytes_.size()};
  }
  std::size_t bytes() const { return bytes_.size(); }
  std::size_t offset(const iterator& it) const {
    return static_cast<std::size_t>(it.position() - bytes_.data());
  }

  // Appends the reference's bytes at `out`, which has room for
  // kMaxRefBytes; answers how many it wrote.
  static constexpr std::size_t kMaxRefBytes = 5;
  static std::size_t encode(EntityRef ref, std::uint8_t* out) {
    std::uint64_t value = std::uint64_t{ref.id} << 1 | (ref.list ? 1u : 0u);
    std::size_t n = 0;
    for (; value >= 0x80u; value >>= 7) out[n++] = static_cast<std::uint8_t>(value | 0x80u);
    out[n++] = static_cast<std::uint8_t>(value);
    return n;
  }

 private:
  std::span<const std::uint8_t> bytes_;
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

  // Building, in file order (used by the reader).
  void add_ref(EntityRef ref) {
    refs_.commit(EntityRefs::encode(ref, refs_.room(EntityRefs::kMaxRefBytes)));
  }
  // The bytes that hold every entity's references so far.
  std::size_t ref_bytes() const { return refs_.size(); }
  void drop_refs_from(std::size_t start) { refs_.truncate(start); }
  void add_entity(std::uint32_t id, std::uint64_t offset, std::uint32_t length, std::uint16_t type);
  // After the last entity: readies the id lookups.
  void seal() { ids_.seal(); }

 private:
  friend EntityRefs ifc_entity_refs(const EntityTable&, std::uint32_t);

  static constexpr std::uint8_t kEscape8 = 0xFF;
  static constexpr std::uint16_t kEscape16 = 0xFFFF;
  static constexpr unsigned kCheckpointShift = 6;
  using Escapes = std::vector<std::pair<std::uint32_t, std::uint64_t>>;
  static std::uint64_t escaped(const Escapes& escapes, std::uint32_t index);

  // Memory per entity is what limits the models that can be split, and fresh
  // memory is slow to touch, so a record is kept in 9 bytes: the gap before
  // the entity in one byte and its length in two (larger values escape to a
  // side list), where its references start and its type. Every 64th entity
  // keeps its full offset; the others count up from there. ref_starts_ has
  // one more entry than there are entities, so a run's length is the
  // distance to the next start.
  PodBuffer<std::uint8_t> gaps_;
  PodBuffer<std::uint16_t> lengths_;
  PodBuffer<std::uint32_t> ref_starts_;
  PodBuffer<std::uint16_t> types_;
  PodBuffer<std::uint64_t> checkpoints_;
  Escapes big_gaps_;
  Escapes big_lengths_;
  std::uint64_t end_ = 0;  // end of the last entity's text
  PodBuffer<std::uint8_t> refs_;
  IdTable ids_;
};

// The entity's references, in the order they stand in its text.
inline EntityRefs ifc_entity_refs(const EntityTable& table, std::uint32_t index) {
  const std::uint32_t start = table.ref_starts_[index];
  return EntityRefs({table.refs_.data() + start, table.ref_starts_[index + 1] - start});
}

}  // namespace kiv
