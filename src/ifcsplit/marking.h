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
// with one comma, the one after it or else the one before it, and with the
// white space on both sides of that comma, so that no list keeps an empty
// element: (#3, #4) without #4 is (#3), without #3 it is (#4), without both
// (). Every other byte stays as it is.
void rewrite_relation(const SplitModel& model, std::string_view text,
                      std::span<const std::uint32_t> masks, std::uint32_t bit, std::string& out);

// rewrite_relation for a text that comes in consecutive chunks, so that a
// relation of any size is rewritten in bounded memory. The commas and white
// space at the end of what was written so far are held back, since a later
// cut may take a comma and the blanks around it, and so is the white space
// after a cut reference until a comma or another byte tells what becomes of
// it; of a run of these longer than 64 KiB, only the last 32 KiB to 64 KiB
// are, so a list with more white space than that beside a cut comma may keep
// some of it, or even an empty element.
class RelationRewriter {
 public:
  RelationRewriter(const SplitModel& model, std::span<const std::uint32_t> masks, std::uint32_t bit)
      : model_(model), masks_(masks), bit_(bit) {}

  // Rewrites the chunk into `out` and answers how many of its bytes it took:
  // all of them when `last`, else all up to a reference whose digits may go
  // on beyond the chunk; the next chunk must begin there.
  std::size_t feed(std::string_view chunk, bool last, std::string& out);
  // Writes what was held back. Call after the last chunk.
  void finish(std::string& out);

 private:
  // Where the bytes after a cut reference stand.
  enum class AfterCut {
    kNone,      // no cut reference before them
    kCut,       // right after one: white space, then a comma or not
    kCutComma,  // its comma is cut too: white space after it goes as well
  };
  void hold(std::string_view separators, std::string& out);
  // The cut reference had no comma after it: the comma before it goes, with
  // the white space on both sides, and the white space after the reference
  // is held like any other.
  void cut_comma_before(std::string& out);

  const SplitModel& model_;
  std::span<const std::uint32_t> masks_;
  std::uint32_t bit_;
  bool first_ = true;  // the next byte is the entity's "#"
  bool in_string_ = false;
  AfterCut after_cut_ = AfterCut::kNone;
  std::string held_;     // commas and white space written but not yet in `out`
  std::string pending_;  // white space after a cut reference
};

// Per unit: its entities other than itself that are neither spatial nor
// openings.
std::vector<std::uint32_t> element_counts(const SplitModel& model);

}  // namespace kiv
