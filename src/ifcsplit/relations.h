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
  std::uint32_t first;  // into RelationIndex::containment_elements
  std::uint32_t count;
};

// The relations of a model, read from their reference lists.
struct RelationIndex {
  std::vector<std::uint32_t> relations;     // every IFCREL* entity, file order
  std::vector<std::uint32_t> styled_items;  // every IFCSTYLEDITEM, file order
  FlatMap32 part_of;                        // part -> whole + 1, first relation wins
  IndexMultimap parts;                      // whole -> parts
  std::vector<Containment> containments;    // file order, empty ones too
  std::vector<std::uint32_t> containment_elements;
  IndexMultimap contained;  // structure -> elements, merged
  IndexMultimap openings;   // host -> openings

  std::uint32_t whole_of(std::uint32_t part) const { return part_of.find(part) - 1; }
};

RelationIndex classify_relations(const EntityTable& table, std::span<const std::uint8_t> flags);

}  // namespace kiv
