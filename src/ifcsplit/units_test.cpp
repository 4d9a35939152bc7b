/*
 * Tests assign_units and unit_name on small STEP texts written to temporary files. load writes a
 * header and the entity lines, then builds the entity table, type flags, relation index and unit
 * assignment in that order, each step using the ones before. describe renders the result as text
 * keyed by the entities' own ids. HomeWalk covers claiming order, voids, aggregation, containers,
 * self parts and very long lists; AtMost65534 covers the unit cap; Names covers name extraction.
 */
#include "ifcsplit/units.h"

#include <gtest/gtest.h>

#include "ifcsplit/entity_reader.h"
#include "support/temp_dir.h"

namespace kiv {
namespace {

constexpr std::string_view kHeader = "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n";

struct Model {
  EntityTable table;
  std::vector<std::uint8_t> flags;
  RelationIndex relations;
  UnitAssignment assignment;
};

Model load(const test::TempDir& dir, const std::string& data) {
  const auto path = dir / "m.ifc";
  test::write_file(path, std::string(kHeader) + data);
  Model m{*read_entity_table(path.string()), {}, {}, {}};
  m.flags = type_flags(m.table);
  m.relations = classify_relations(m.table, m.flags);
  m.assignment = assign_units(m.table, m.relations, m.flags);
  return m;
}

// "units: #10 #20; homes: #10=1 #11=1" with ids taken from the entity texts.
std::string describe(const Model& m, const std::string& data) {
  std::vector<std::string> ids;
  std::size_t at = 0;
  // Each entity contributes the id before its "=", and jumping to the next ";" skips the
  // references inside its arguments. So ids[n] is the nth entity text, paired with entity index n.
  while ((at = data.find('#', at)) != std::string::npos) {
    const std::size_t eq = data.find('=', at);
    ids.push_back(data.substr(at, eq - at));
    at = data.find(';', eq);
  }
  std::string out = "units:";
  for (auto u : m.assignment.units) out += " " + ids[u];
  out += "; homes:";
  for (std::uint32_t e = 0; e < m.table.size(); ++e) {
    if (m.assignment.home[e] != kNoHome) {
      // Unit numbers are printed one-based, and homes are listed in entity index order. In the
      // first case, #30 comes first in the file and shows as #30=3, meaning the third unit.
      out += " " + ids[e] + "=" + std::to_string(m.assignment.home[e] + 1);
    }
  }
  return out;
}

// Builds the long reference lists of the last HomeWalk case.
std::string repeated(std::string_view text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

TEST(Units, HomeWalk) {
  const std::string storeys =
      "#10=IFCBUILDINGSTOREY('a',$,'A');\n#20=IFCBUILDINGSTOREY('b',$,'B');\n";
  // Each case gives a name, entity lines with freely chosen ids, and the expected description.
  // Storeys #10 and #20 are units 1 and 2 in every case that includes them, even when a space
  // comes earlier in the file, because storeys are collected before any containment's structure.
  const struct {
    const char* name;
    // In the second case, #5 is contained in #20 first and in #10 later, but #10's walk runs
    // first, so #5 belongs to unit 1.
    std::string data;
    // In the long-list case, #30 stays without a home because it is #8's second argument rather
    // than a list member. #99 names nothing, #10 and #20 are passed over, and the many repeats of
    // #5 are claimed once.
    const char* expected;
  } cases[] = {
      {"storeys first, then a space that holds elements",
       "#30=IFCSPACE();\n#1=IFCRELCONTAINEDINSPATIALSTRUCTURE('x',$,$,$,(#31),#30);\n" + storeys +
           "#31=IFCWALL();",
       "units: #10 #20 #30; homes: #30=3 #10=1 #20=2 #31=3"},
      {"an element in two storeys belongs to the first",
       storeys + "#5=IFCWALL();\n#6=IFCRELCONTAINEDINSPATIALSTRUCTURE('x',$,$,$,(#5),#20);\n"
                 "#7=IFCRELCONTAINEDINSPATIALSTRUCTURE('y',$,$,$,(#5),#10);",
       "units: #10 #20; homes: #10=1 #20=2 #5=1"},
      {"voids with owner history give the opening the wall's unit",
       storeys + "#1=IFCOWNERHISTORY();\n#5=IFCWALL();\n#6=IFCOPENINGELEMENT();\n"
                 "#7=IFCRELVOIDSELEMENT('v',#1,#5,#6);\n"
                 "#8=IFCRELCONTAINEDINSPATIALSTRUCTURE('c',#1,$,$,(#5),#20);",
       "units: #10 #20; homes: #10=1 #20=2 #5=2 #6=2"},
      {"voids without owner history record nothing",
       storeys + "#5=IFCWALL();\n#6=IFCOPENINGELEMENT();\n#7=IFCRELVOIDSELEMENT('v',$,#5,#6);\n"
                 "#8=IFCRELCONTAINEDINSPATIALSTRUCTURE('c',$,$,$,(#5),#20);",
       "units: #10 #20; homes: #10=1 #20=2 #5=2"},
      {"a space aggregated into a storey is claimed by the storey",
       storeys + "#30=IFCSPACE();\n#31=IFCFURNITURE();\n"
                 "#32=IFCRELAGGREGATES('g',$,$,$,#10,(#30));\n"
                 "#33=IFCRELCONTAINEDINSPATIALSTRUCTURE('c',$,$,$,(#31),#30);",
       "units: #10 #20 #30; homes: #10=1 #20=2 #30=1 #31=1"},
      {"a part of a site is not entered by a storey",
       storeys + "#40=IFCSITE();\n#41=IFCWALL();\n#42=IFCRELAGGREGATES('g',$,$,$,#40,(#10,#41));",
       "units: #10 #20; homes: #10=1 #20=2"},
      {"a building unit takes its own elements but not its storeys",
       storeys +
           "#50=IFCBUILDING();\n#51=IFCWALL();\n#52=IFCRELAGGREGATES('g',$,$,$,#50,(#10,#20));\n"
           "#53=IFCRELCONTAINEDINSPATIALSTRUCTURE('c',$,$,$,(#51),#50);",
       "units: #10 #20 #50; homes: #10=1 #20=2 #50=3 #51=3"},
      {"an empty containment still makes its structure a unit",
       "#30=IFCSPACE();\n#31=IFCRELCONTAINEDINSPATIALSTRUCTURE('c',$,$,$,(),#30);\n"
       "#32=IFCWALL();\n#33=IFCRELCONTAINEDINSPATIALSTRUCTURE('d',$,$,$,(#32),#32);",
       "units: #30; homes: #30=1"},
      {"parts and openings below elements are walked, containers are not",
       storeys + "#5=IFCWALL();\n#6=IFCMEMBER();\n#7=IFCOPENINGELEMENT();\n"
                 "#8=IFCRELAGGREGATES('g',$,$,$,#5,(#6,#20));\n#1=IFCOWNERHISTORY();\n"
                 "#9=IFCRELVOIDSELEMENT('v',#1,#6,#7);\n"
                 "#11=IFCRELCONTAINEDINSPATIALSTRUCTURE('c',$,$,$,(#5),#10);",
       "units: #10 #20; homes: #10=1 #20=2 #5=1 #6=1 #7=1"},
      {"a unit that is its own part ends its walk",
       storeys + "#5=IFCWALL();\n#6=IFCRELAGGREGATES('g',$,$,$,#10,(#10,#5));",
       "units: #10 #20; homes: #10=1 #20=2 #5=1"},
      {"a long list is walked to its end, past repeats, names of nothing, containers and "
       "direct arguments",
       storeys + "#5=IFCWALL();\n#6=IFCMEMBER();\n#7=IFCSLAB();\n#30=IFCWALL();\n" +
           "#8=IFCRELCONTAINEDINSPATIALSTRUCTURE('c',#30,$,$,(" +
           repeated("#5,#99,#20,#10,", 50000) + "#6),#10);\n#9=IFCRELAGGREGATES('g',$,$,$,#6,(" +
           repeated("#5,", 50000) + "#7));",
       "units: #10 #20; homes: #10=1 #20=2 #5=1 #6=1 #7=1"},
  };
  // A fresh directory for each case keeps each model's file separate.
  for (const auto& c : cases) {
    test::TempDir dir;
    EXPECT_EQ(describe(load(dir, c.data), c.data), c.expected) << c.name;
  }
}

// 65535 storeys are one more than the cap. The storey at entity index 65534 is dropped, so the
// last unit is entity 65533 and the dropped storey has no home.
TEST(Units, AtMost65534) {
  test::TempDir dir;
  std::string data;
  for (int i = 1; i <= 65535; ++i) data += "#" + std::to_string(i) + "=IFCBUILDINGSTOREY();\n";
  const Model m = load(dir, data);
  ASSERT_EQ(m.assignment.units.size(), kMaxUnits);
  EXPECT_EQ(m.assignment.units.back(), 65533u);
  EXPECT_EQ(m.assignment.home[65534], kNoHome);
}

TEST(Units, Names) {
  const struct {
    std::string text;
    // The expected names show the rules. A $ or a typed value such as IFCLABEL('x') gives an empty
    // name, and spaces inside the quotes stay. Commas and parentheses inside strings or nested
    // lists are not separators. A name cut off by the 4,096-byte window gives an empty result,
    // while trailing text past the window does not matter.
    const char* expected;
  } cases[] = {
      {"#1=IFCBUILDINGSTOREY('g',#2,'Level 2',$);", "Level 2"},
      {"#1=IFCBUILDINGSTOREY('g',#2,'It''s',$);", "It's"},
      {"#1=IFCBUILDINGSTOREY('g',#2,$,$);", ""},
      {"#1=IFCBUILDINGSTOREY('g',#2,IFCLABEL('x'),$);", ""},
      {"#1=IFCBUILDINGSTOREY('g',#2,  ' A, (b) '  ,$);", " A, (b) "},
      {"#1=IFCBUILDINGSTOREY('g',(#2,#3),'\\X2\\00DF\\X0\\');", "\u00DF"},
      {"#1=IFCBUILDINGSTOREY('g,h',#2,'Roof')", "Roof"},
      {"#1=IFCBUILDINGSTOREY('g',#2);", ""},
      {"#1=IFCBUILDINGSTOREY;", ""},
      {"#1=IFCBUILDINGSTOREY('g',#2,'Level 3'," + std::string(5000, 'x') + ");", "Level 3"},
      {"#1=IFCBUILDINGSTOREY('g',#2,'" + std::string(5000, 'x') + "');", ""},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    // Each text is written after two filler bytes, and the record built below is given 2 and the
    // text's size.
    test::write_file(dir / "n.ifc", "xx" + c.text);
    auto file = platform::open_file((dir / "n.ifc").string(), platform::OpenMode::kRead);
    ASSERT_TRUE(file);
    EntityRecord record{2, static_cast<std::uint32_t>(c.text.size()), 0, 0, 0};
    // Only the first 60 bytes go into the failure message, which keeps the 5,000-byte cases
    // readable.
    EXPECT_EQ(unit_name(*file, record), c.expected) << c.text.substr(0, 60);
  }
}

}  // namespace
}  // namespace kiv
