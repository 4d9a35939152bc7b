#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ifcsplit/entity_table.h"
#include "ifcsplit/relations.h"
#include "platform/files.h"

namespace kiv {

inline constexpr std::uint16_t kNoHome = 0xFFFF;
inline constexpr std::size_t kMaxUnits = 65534;

// The storeys and other spatial containers that get a piece each, and the
// unit every entity belongs to.
struct UnitAssignment {
  std::vector<std::uint32_t> units;  // entity index per unit index
  std::vector<std::uint16_t> home;   // unit index per entity, or kNoHome
  std::vector<std::string> names;    // filled by the split, one per unit
};

// Units: every storey in file order, then each spatial structure of a
// containment in the order of the first containment naming it (at most
// kMaxUnits). Homes: each unit in turn walks down containment, aggregation and
// voids; the first unit to reach an entity keeps it, and containers other than
// the unit itself are never entered.
UnitAssignment assign_units(const EntityTable& table, const RelationIndex& relations,
                            std::span<const std::uint8_t> flags);

// The unit's Name (its third argument) as display text, read from at most
// 4,096 bytes of its text through `source`; empty when it cannot be read or
// is not a string.
std::string unit_name(const platform::Fd& source, const EntityRecord& record);

}  // namespace kiv
