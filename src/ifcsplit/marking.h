#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ifcsplit/entity_table.h"
#include "ifcsplit/relations.h"
#include "ifcsplit/units.h"

namespace kiv {

// Everything the choice of a piece's entities reads; all of it read only.
struct SplitModel {
  const EntityTable& table;
  const RelationIndex& relations;
  const UnitAssignment& assignment;
  std::span<const std::uint8_t> flags;

  // An entity of some unit, or a spatial one: a piece never takes in such an
  // entity of another unit.
  bool relevant(std::uint32_t e) const {
    return assignment.home[e] != kNoHome || (flags[table.type(e)] & kSpatialType);
  }
};

inline constexpr std::size_t kBatchUnits = 32;

// Marks, for each unit first_unit + j of a batch (j < count <= 32), the
// entities of its piece with bit 1 << j: its own entities and the wholes above
// it, the relations that touch it without naming another unit's entity as a
// direct argument, the styled items of what it holds, and everything these
// reference that belongs to no unit. The bits are computed side by side; each
// comes out as if its unit had been marked alone.
void mark_units(const SplitModel& model, std::size_t first_unit, std::size_t count,
                std::span<std::uint32_t> masks);

// Gives every entity that an entity of the work list references, and that
// belongs to no unit and is not spatial, the marks of the referencing entity,
// and so on down. Empties the work list.
void ifc_mark_spread(const SplitModel& model, std::vector<std::uint32_t>& work,
                     std::span<std::uint32_t> masks);

// True when the id names an entity of a unit (or a spatial one) that is not
// marked with `bit`; an id that names nothing is never foreign.
bool is_foreign_ref(const SplitModel& model, std::uint64_t id, std::span<const std::uint32_t> masks,
                    std::uint32_t bit);

// Appends the relation's text without its foreign references, each taken out
// with one comma: the one after it, else the one before it.
void rewrite_relation(const SplitModel& model, std::string_view text,
                      std::span<const std::uint32_t> masks, std::uint32_t bit, std::string& out);

// rewrite_relation for a text that comes in consecutive chunks, so that a
// relation of any size is rewritten in bounded memory. Commas at the end of
// what was written so far are held back, since a later cut may take one; of
// a run of more than 4096 commas, only the last 4096 are.
class RelationRewriter {
 public:
  RelationRewriter(const SplitModel& model, std::span<const std::uint32_t> masks, std::uint32_t bit)
      : model_(model), masks_(masks), bit_(bit) {}

  // Rewrites the chunk into `out` and answers how many of its bytes it took:
  // all of them when `last`, else all up to a reference that the chunk may
  // cut short (its digits, or the byte after them, may lie beyond the chunk);
  // the next chunk must begin there.
  std::size_t feed(std::string_view chunk, bool last, std::string& out);
  // Writes the commas held back. Call after the last chunk.
  void finish(std::string& out);

 private:
  const SplitModel& model_;
  std::span<const std::uint32_t> masks_;
  std::uint32_t bit_;
  bool first_ = true;  // the next byte is the entity's "#"
  bool in_string_ = false;
  std::size_t held_commas_ = 0;  // commas written but not yet put into `out`
};

// Per unit: its entities other than itself that are neither spatial nor
// openings.
std::vector<std::uint32_t> element_counts(const SplitModel& model);

}  // namespace kiv
