#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "ifcsplit/entity_table.h"
#include "ifcsplit/flat_map32.h"

namespace kiv {

// True for the 16 spatial type names (upper case, compared exactly).
bool is_spatial_type(std::string_view name);

// What the split needs to know of each type name, one byte per type index.
enum TypeFlag : std::uint8_t {
  kSpatialType = 1,
  kContainerType = 2,   // spatial, and never entered by the home walk
  kRelationType = 4,    // begins with "IFCREL"
  kStyledItemType = 8,  // "IFCSTYLEDITEM"
  kOpeningType = 16,    // "IFCOPENINGELEMENT"
  kStoreyType = 32,     // "IFCBUILDINGSTOREY"
};
std::vector<std::uint8_t> type_flags(const EntityTable& table);

// Entity index -> entity indexes, each key's values in the order they were
// added. Built once, then read only.
class IndexMultimap {
 public:
  void add(std::uint32_t key, std::uint32_t value) { pairs_.emplace_back(key, value); }
  void build();
  std::span<const std::uint32_t> get(std::uint32_t key) const;

 private:
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs_;
  FlatMap32 groups_;                   // key -> group + 1
  std::vector<std::uint32_t> starts_;  // group -> first value; one more at the end
  std::vector<std::uint32_t> values_;
};

struct Containment {
  std::uint32_t structure;
  std::uint32_t relation;
};

// The relations of a model, read from their reference lists. A relation's
// list is not copied: a model may list millions of references in one
// relation, and those are read from the table when they are walked.
struct RelationIndex {
  std::vector<std::uint32_t> relations;     // every IFCREL* entity, file order
  std::vector<std::uint32_t> styled_items;  // every IFCSTYLEDITEM, file order
  FlatMap32 part_of;                        // part -> whole + 1, first relation wins
  IndexMultimap parts;                      // whole -> its aggregating relations
  std::vector<Containment> containments;    // file order, empty ones too
  IndexMultimap contained;                  // structure -> its containments
  IndexMultimap openings;                   // host -> openings

  std::uint32_t whole_of(std::uint32_t part) const { return part_of.find(part) - 1; }
};

// The entities that the relation lists (its references inside a list), from
// the word at byte `from` of its references on: answers the first one and
// the byte its next word starts at, or kNoEntity when the list has no more.
struct ListedTarget {
  std::uint32_t entity;
  std::uint32_t next;
};
ListedTarget next_listed_target(const EntityTable& table, std::uint32_t relation,
                                std::uint32_t from);

RelationIndex classify_relations(const EntityTable& table, std::span<const std::uint8_t> flags);

}  // namespace kiv
