/*
 * Derives one flag byte per type name and builds the relation index in a single pass over the
 * entity table. Relations and styled items are listed, and aggregation, nesting, containment and
 * voids relations become part, whole, containment and opening links. IndexMultimap collects pairs
 * with add(), then build() packs them into one value array grouped by key; get() reads only what
 * build() produced, so every add must come first.
 */
#include "ifcsplit/relations.h"

#include <array>

namespace kiv {
namespace {

struct SpatialName {
  std::string_view name;
  bool container;
};

// container is false for spaces, spatial zones and external spatial elements, so they get
// kSpatialType without kContainerType.
constexpr std::array<SpatialName, 16> kSpatialNames = {{
    {"IFCPROJECT", true},
    {"IFCSITE", true},
    {"IFCBUILDING", true},
    {"IFCBUILDINGSTOREY", true},
    {"IFCSPACE", false},
    {"IFCFACILITY", true},
    {"IFCFACILITYPART", true},
    {"IFCROAD", true},
    {"IFCROADPART", true},
    {"IFCRAILWAY", true},
    {"IFCRAILWAYPART", true},
    {"IFCBRIDGE", true},
    {"IFCBRIDGEPART", true},
    {"IFCMARINEFACILITY", true},
    {"IFCSPATIALZONE", false},
    {"IFCEXTERNALSPATIALELEMENT", false},
}};

enum class RelationKind { kOther, kPartOf, kContained, kVoids };

// IFCRELNESTS is handled exactly like IFCRELAGGREGATES; every other name, other IFCREL types
// included, is kOther.
RelationKind relation_kind(std::string_view name) {
  if (name == "IFCRELAGGREGATES" || name == "IFCRELNESTS") return RelationKind::kPartOf;
  if (name == "IFCRELCONTAINEDINSPATIALSTRUCTURE") return RelationKind::kContained;
  if (name == "IFCRELVOIDSELEMENT") return RelationKind::kVoids;
  return RelationKind::kOther;
}

}  // namespace

bool is_spatial_type(std::string_view name) {
  for (const auto& spatial : kSpatialNames) {
    if (spatial.name == name) return true;
  }
  return false;
}

// A type may carry several bits: IFCBUILDINGSTOREY gets 1 | 2 | 32 = 35.
std::vector<std::uint8_t> type_flags(const EntityTable& table) {
  std::vector<std::uint8_t> flags(table.types.size(), 0);
  for (std::size_t t = 0; t < flags.size(); ++t) {
    const std::string_view name = table.types[t];
    for (const auto& spatial : kSpatialNames) {
      if (spatial.name == name) flags[t] |= kSpatialType | (spatial.container ? kContainerType : 0);
    }
    if (name.starts_with("IFCREL")) flags[t] |= kRelationType;
    if (name == "IFCSTYLEDITEM") flags[t] |= kStyledItemType;
    if (name == "IFCOPENINGELEMENT") flags[t] |= kOpeningType;
    if (name == "IFCBUILDINGSTOREY") flags[t] |= kStoreyType;
  }
  return flags;
}

// Counts the values per key and numbers groups in order of first appearance. It then turns the
// counts into start offsets and scatters the values, so each key keeps its order of addition:
// pairs (5,a), (7,b), (5,c) give starts [0,2,3] and values [a,c,b]. Group numbers are stored plus
// one, since this code treats an answer of 0 from find as no group.
void IndexMultimap::build() {
  std::vector<std::uint32_t> counts;
  for (const auto& [key, value] : pairs_) {
    std::uint32_t group = groups_.find(key);
    if (group == 0) {
      counts.push_back(0);
      group = static_cast<std::uint32_t>(counts.size());
      groups_.set(key, group);
    }
    ++counts[group - 1];
  }
  starts_.assign(counts.size() + 1, 0);
  for (std::size_t g = 0; g < counts.size(); ++g) starts_[g + 1] = starts_[g] + counts[g];
  values_.resize(pairs_.size());
  std::vector<std::uint32_t> next(starts_.begin(), starts_.end() - 1);
  for (const auto& [key, value] : pairs_) values_[next[groups_.find(key) - 1]++] = value;
  pairs_.clear();
  pairs_.shrink_to_fit();
}

std::span<const std::uint32_t> IndexMultimap::get(std::uint32_t key) const {
  const std::uint32_t group = groups_.find(key);
  if (group == 0) return {};
  return {values_.data() + starts_[group - 1], starts_[group] - starts_[group - 1]};
}

// Skips references outside lists and ids that resolve to no entity. The offset it answers lies
// just past the reference it took, so passing it back resumes the walk.
ListedTarget next_listed_target(const EntityTable& table, std::uint32_t relation,
                                std::uint32_t from) {
  const EntityRefs refs = ifc_entity_refs(table, relation);
  for (auto it = refs.from(from); it != refs.end();) {
    const EntityRef ref = *it++;
    if (!ref.list) continue;
    const std::uint32_t target = table.resolve(ref.id);
    if (target != kNoEntity) return {target, static_cast<std::uint32_t>(refs.offset(it))};
  }
  return {kNoEntity, static_cast<std::uint32_t>(refs.bytes())};
}

RelationIndex classify_relations(const EntityTable& table, std::span<const std::uint8_t> flags) {
  RelationIndex index;
  std::vector<RelationKind> kinds(table.types.size());
  for (std::size_t t = 0; t < kinds.size(); ++t) kinds[t] = relation_kind(table.types[t]);

  for (std::uint32_t e = 0; e < table.size(); ++e) {
    const std::uint8_t flag = flags[table.type(e)];
    if (flag & kStyledItemType) {
      index.styled_items.push_back(e);
      continue;
    }
    if (!(flag & kRelationType)) continue;
    index.relations.push_back(e);
    const RelationKind kind = kinds[table.type(e)];
    if (kind == RelationKind::kOther) continue;

    // The direct arguments that name an entity: the first three, and the last.
    std::array<std::uint32_t, 3> direct{};
    std::size_t direct_count = 0;
    std::uint32_t last_direct = kNoEntity;
    for (const EntityRef ref : ifc_entity_refs(table, e)) {
      if (ref.list) continue;
      const std::uint32_t target = table.resolve(ref.id);
      if (target == kNoEntity) continue;
      if (direct_count < direct.size()) direct[direct_count] = target;
      ++direct_count;
      last_direct = target;
    }
    if (direct_count == 0) continue;
    switch (kind) {
      case RelationKind::kPartOf:
        for (ListedTarget part = next_listed_target(table, e, 0); part.entity != kNoEntity;
             part = next_listed_target(table, e, part.next)) {
          // Stored plus one so that 0 means no whole; set_if_absent keeps the whole from the first
          // relation that lists the part.
          index.part_of.set_if_absent(part.entity, last_direct + 1);
        }
        index.parts.add(last_direct, e);
        break;
      case RelationKind::kContained:
        index.containments.push_back({last_direct, e});
        index.contained.add(last_direct, e);
        break;
      case RelationKind::kVoids:
        if (direct_count >= 3) index.openings.add(direct[1], direct[2]);
        break;
      case RelationKind::kOther:
        break;
    }
  }
  index.parts.build();
  index.contained.build();
  index.openings.build();
  return index;
}

}  // namespace kiv
