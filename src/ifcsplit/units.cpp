/*
 * Chooses the spatial units a model is split into, gives each entity to the first unit whose walk
 * reaches it, and reads a unit's name from its text. assign_units collects the units, caps their
 * count, and runs walk_unit once per unit in order over one shared home vector, so earlier units
 * win. Each walk is depth-first on an explicit stack of WalkStep entries, and it reads relation
 * lists lazily through next_listed_target.
 */
#include "ifcsplit/units.h"

#include <memory>

#include "common/utf8.h"
#include "ifcsplit/step_string.h"
#include "ifcsplit/unicode_text.h"

namespace kiv {
namespace {

constexpr std::size_t kNameWindowBytes = 4096;

// A step of the walk: an entity to visit, or a relation whose listed
// entities are visited from the reference at byte `next` on. A relation's
// list is read one entity at a time, so the stack holds no copy of it.
struct WalkStep {
  std::uint32_t item;
  std::uint32_t next;
};
constexpr std::uint32_t kVisit = 0xFFFFFFFFu;

void walk_unit(std::uint16_t k, std::uint32_t unit, const RelationIndex& relations,
               std::span<const std::uint8_t> flags, const EntityTable& table,
               std::vector<std::uint16_t>& home, std::vector<WalkStep>& stack) {
  stack.assign(1, {unit, kVisit});
  bool unit_expanded = false;
  while (!stack.empty()) {
    const WalkStep step = stack.back();
    if (step.next != kVisit) {
      const ListedTarget target = next_listed_target(table, step.item, step.next);
      if (target.entity == kNoEntity) {
        stack.pop_back();
      } else {
        // The cursor is advanced before the target is pushed, so when the target's subtree is
        // done, reading the list resumes just after it.
        stack.back().next = target.next;
        stack.push_back({target.entity, kVisit});
      }
      continue;
    }
    stack.pop_back();
    const std::uint32_t e = step.item;
    if (e == unit) {
      // The unit may already belong to an earlier unit, which keeps it, but this walk still claims
      // whatever below it is unclaimed. In the test, storey #10 claims space #30 and its furniture
      // before #30's own walk runs.
      if (home[e] == kNoHome) home[e] = k;
      // A unit that is its own part or comes back through a cycle is expanded
      // once; expanding it again would push the same entries for ever.
      if (unit_expanded) continue;
      unit_expanded = true;
    } else {
      if (flags[table.type(e)] & kContainerType) continue;
      if (home[e] != kNoHome) continue;
      home[e] = k;
    }
    // Relation lists start at byte 0. The stack is last-in, first-out, so openings are visited
    // before parts, and parts before contained entities.
    for (std::uint32_t relation : relations.contained.get(e)) stack.push_back({relation, 0});
    for (std::uint32_t relation : relations.parts.get(e)) stack.push_back({relation, 0});
    for (std::uint32_t next : relations.openings.get(e)) stack.push_back({next, kVisit});
  }
}

}  // namespace

UnitAssignment assign_units(const EntityTable& table, const RelationIndex& relations,
                            std::span<const std::uint8_t> flags) {
  UnitAssignment result;
  FlatMap32 is_unit;
  for (std::uint32_t e = 0; e < table.size(); ++e) {
    if (flags[table.type(e)] & kStoreyType) {
      result.units.push_back(e);
      is_unit.set(e, 1);
    }
  }
  for (const Containment& c : relations.containments) {
    if ((flags[table.type(c.structure)] & kSpatialType) && is_unit.set_if_absent(c.structure, 1)) {
      result.units.push_back(c.structure);
    }
  }
  // Capping at 65534 keeps every unit index at or below 65533, below 0xFFFF, which is kNoHome.
  if (result.units.size() > kMaxUnits) result.units.resize(kMaxUnits);

  result.home.assign(table.size(), kNoHome);
  std::vector<WalkStep> stack;
  for (std::size_t k = 0; k < result.units.size(); ++k) {
    walk_unit(static_cast<std::uint16_t>(k), result.units[k], relations, flags, table, result.home,
              stack);
  }
  return result;
}

std::string unit_name(const platform::Fd& source, const EntityRecord& record) {
  // Only the first 4,096 bytes are read. A name that runs past them has no closing apostrophe and
  // yields an empty result.
  const std::size_t window = record.length < kNameWindowBytes ? record.length : kNameWindowBytes;
  std::string bytes(window, '\0');
  if (!platform::seek(source, record.offset)) return {};
  auto read =
      platform::read_full(source, {reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()});
  if (!read) return {};
  bytes.resize(*read);
  const std::string text = utf8_lossy(bytes);

  const std::size_t open = text.find('(');
  if (open == std::string::npos) return {};
  std::string name;
  bool in_string = false;
  int depth = 0;
  int argument = 0;
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    const char c = text[i];
    // collect is taken before the byte is handled, so the comma that opens the third argument is
    // not collected. In "('g',#2,'Level 2',$)", the two top-level commas raise argument to 2,
    // "'Level 2'" is collected, and the next top-level comma stops the scan.
    const bool collect = argument == 2;
    // A doubled apostrophe toggles twice, so the string stays open and both bytes are collected
    // for step_string_decode to collapse.
    if (c == '\'') {
      in_string = !in_string;
    } else if (!in_string && c == '(') {
      ++depth;
    } else if (!in_string && c == ')') {
      if (depth == 0) break;
      --depth;
    } else if (!in_string && c == ',' && depth == 0) {
      if (argument == 2) break;
      ++argument;
      continue;
    }
    if (collect) name += c;
  }
  const std::string_view trimmed = trim_white_space(name);
  if (trimmed.size() < 2 || trimmed.front() != '\'' || trimmed.back() != '\'') return {};
  return step_string_decode(unquote_slice(trimmed));
}

}  // namespace kiv
