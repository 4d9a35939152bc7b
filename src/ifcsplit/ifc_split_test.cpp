/*
 * Runs ifc_split on small hand-written models and compares each piece byte for byte with what it
 * must hold. Most tests write a model into a temporary folder through split(), which reads every
 * piece back, checks its fixed header and trailer and keeps only its DATA lines. ids_of and
 * line_of then pick out the order of the entities and single entity texts. The cases cover which
 * entities and relations each storey gets, how references are cut from relation lists with their
 * commas and white space, ids above 31 bits, aggregation cycles, more units than a mask word
 * holds, CRLF input, the table's short and long length forms, entities longer than a copy window,
 * and refused or failing input.
 */
#include "ifcsplit/ifc_split.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "support/temp_dir.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// The smallest header the tests use. split() expects every piece to begin with exactly these
// bytes, so the splitter must copy the model's header unchanged.
constexpr std::string_view kHeader = "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n";
// Every piece ends with these bytes, with line feeds only, even when the model uses CRLF.
constexpr std::string_view kTrailer = "ENDSEC;\nEND-ISO-10303-21;\n";

// A building with two storeys: A holds two walls (one with an opening and a
// styled shape), B a door that fills A's opening and a second containment
// that names A's wall.
const std::string kTwoStoreys =
    "#1=IFCOWNERHISTORY();\n"
    "#2=IFCPROJECT('p',#1,'Proj');\n"
    "#3=IFCSITE('s',#1,'Site');\n"
    "#4=IFCBUILDING('b',#1,'Bldg');\n"
    "#10=IFCBUILDINGSTOREY('a',#1,'A');\n"
    "#20=IFCBUILDINGSTOREY('b',#1,'B');\n"
    "#5=IFCRELAGGREGATES('r1',#1,$,$,#2,(#3));\n"
    "#6=IFCRELAGGREGATES('r2',#1,$,$,#3,(#4));\n"
    "#7=IFCRELAGGREGATES('r3',#1,$,$,#4,(#10,#20));\n"
    "#11=IFCWALL('w1',#1,'W1',$,$,#12,#13,$);\n"
    "#12=IFCLOCALPLACEMENT($,#14);\n"
    "#14=IFCAXIS2PLACEMENT3D(#15,$,$);\n"
    "#15=IFCCARTESIANPOINT((0.,0.,0.));\n"
    "#13=IFCPRODUCTDEFINITIONSHAPE($,$,(#16));\n"
    "#16=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#17));\n"
    "#17=IFCEXTRUDEDAREASOLID($,$,$,1.);\n"
    "#18=IFCSTYLEDITEM(#17,(#19),$);\n"
    "#19=IFCSURFACESTYLE('red',.BOTH.,());\n"
    "#21=IFCWALL('w2',#1,'W2',$,$,#12,$,$);\n"
    "#22=IFCOPENINGELEMENT('o',#1,$,$,$,#12,$,$);\n"
    "#23=IFCRELVOIDSELEMENT('v',#1,#11,#22);\n"
    "#24=IFCDOOR('d',#1,$,$,$,#12,$,$);\n"
    "#25=IFCRELFILLSELEMENT('f',#1,$,$,#22,#24);\n"
    "#30=IFCRELCONTAINEDINSPATIALSTRUCTURE('c1',#1,$,$,(#11,#21),#10);\n"
    "#31=IFCRELCONTAINEDINSPATIALSTRUCTURE('c2',#1,$,$,(#24, #21),#20);\n"
    "#32=IFCRELCONTAINEDINSPATIALSTRUCTURE('c3',#1,$,$,(#21),#20);\n";

// Outcome of split(). error holds the failure text and stays empty on success; in that case files
// maps each piece's file name to its text between header and trailer.
struct Split {
  std::string error;
  std::vector<Piece> pieces;
  std::map<std::string, std::string> files;  // name -> DATA lines
};

Split split(const test::TempDir& dir, const std::string& data) {
  // The model is the fixed header followed by the data with no trailer, so the splitter has to
  // accept a model that ends without ENDSEC.
  test::write_file(dir / "m.ifc", std::string(kHeader) + data);
  // Pieces go to m.ifc.floors, which directory_iterator then lists. On an error the function
  // returns before that folder is read.
  auto pieces = ifc_split((dir / "m.ifc").string(), (dir / "m.ifc.floors").string());
  Split out;
  if (!pieces) {
    out.error = pieces.error().text();
    return out;
  }
  out.pieces = *pieces;
  for (const auto& entry : fs::directory_iterator(dir / "m.ifc.floors")) {
    std::string text = test::read_file(entry.path());
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(text.starts_with(kHeader)) << name;
    EXPECT_TRUE(text.ends_with(kTrailer)) << name;
    // Strips kHeader and kTrailer, so the map holds only the DATA lines, each ending with a line
    // feed.
    out.files[name] = text.substr(kHeader.size(), text.size() - kHeader.size() - kTrailer.size());
  }
  return out;
}

// The ids of a piece's entities in order, "#1 #2 ...".
std::string ids_of(const std::string& lines) {
  std::string out;
  for (std::size_t at = 0; at < lines.size(); at = lines.find('\n', at) + 1) {
    if (!out.empty()) out += ' ';
    out += lines.substr(at, lines.find('=', at) - at);
  }
  return out;
}

// An entity's text in a piece, which may span lines.
std::string line_of(const std::string& lines, const std::string& id) {
  const std::size_t at = lines.find(id + "=");
  return at == std::string::npos ? "<none>" : lines.substr(at, lines.find(";\n", at) + 1 - at);
}

TEST(IfcSplit, TwoStoreys) {
  test::TempDir dir;
  const Split s = split(dir, kTwoStoreys);
  ASSERT_EQ(s.error, "");
  ASSERT_EQ(s.pieces.size(), 2u);
  EXPECT_EQ(s.pieces[0].file, "01-A.ifc");
  EXPECT_EQ(s.pieces[0].name, "A");
  // A's two elements are W1 and W2. W2 is also listed by both of B's containments, yet only A's
  // piece holds it. The opening is in A but does not count as an element.
  EXPECT_EQ(s.pieces[0].elements, 2u);
  EXPECT_EQ(s.pieces[1].file, "02-B.ifc");
  EXPECT_EQ(s.pieces[1].elements, 1u);
  ASSERT_EQ(s.files.size(), 2u);
  // bytes is the size of the finished file, header and trailer included.
  EXPECT_EQ(s.pieces[0].bytes, fs::file_size(dir / "m.ifc.floors/01-A.ifc"));

  const std::string& a = s.files.at("01-A.ifc");
  const std::string& b = s.files.at("02-B.ifc");
  // Wholes above the storey, own elements, the spread (placement, shape,
  // styled item with its style), relations; never the other unit's entities
  // or a relation with one of them as a direct argument.
  EXPECT_EQ(ids_of(a),
            "#1 #2 #3 #4 #10 #5 #6 #7 #11 #12 #14 #15 #13 #16 #17 #18 #19 #21 #22 #23 #30");
  // B gets the shared placement chain #12, #14 and #15 through the door, but not W1's shape or its
  // styled item.
  EXPECT_EQ(ids_of(b), "#1 #2 #3 #4 #20 #5 #6 #7 #12 #14 #15 #24 #31 #32");
  EXPECT_EQ(line_of(a, "#7"), "#7=IFCRELAGGREGATES('r3',#1,$,$,#4,(#10));");
  EXPECT_EQ(line_of(b, "#7"), "#7=IFCRELAGGREGATES('r3',#1,$,$,#4,(#20));");
  // #21 is cut from c2's list together with the blank after its comma.
  EXPECT_EQ(line_of(b, "#31"), "#31=IFCRELCONTAINEDINSPATIALSTRUCTURE('c2',#1,$,$,(#24),#20);");
  // c3's only list member is foreign. The list stays as () and the relation stays because it names
  // storey B directly.
  EXPECT_EQ(line_of(b, "#32"), "#32=IFCRELCONTAINEDINSPATIALSTRUCTURE('c3',#1,$,$,(),#20);");
  // c1 is unchanged because both of its list members belong to A.
  EXPECT_EQ(line_of(a, "#30"), "#30=IFCRELCONTAINEDINSPATIALSTRUCTURE('c1',#1,$,$,(#11,#21),#10);");
}

TEST(IfcSplit, ReferenceCutting) {
  // With no containment each storey holds only itself, so #9 reaches a piece only through its
  // references to #10 or #20.
  const std::string storeys =
      "#10=IFCBUILDINGSTOREY('a',$,'A');\n#20=IFCBUILDINGSTOREY('b',$,'B');\n";
  const struct {
    const char* name;
    std::string relation;
    const char* in_a;
    const char* in_b;
  } cases[] = {
      // The white space next to a comma goes with it: no list keeps an
      // empty element, whichever side of the comma its blanks stand.
      {"white space after the comma", "#9=IFCRELX('x',$,(#10, #20));", "#9=IFCRELX('x',$,(#10));",
       "#9=IFCRELX('x',$,(#20));"},
      {"white space before the comma", "#9=IFCRELX((#10 ,#20));", "#9=IFCRELX((#10));",
       "#9=IFCRELX((#20));"},
      {"line breaks and blanks on both sides", "#9=IFCRELX((#10 ,\n  #20 ,\t#10),\n #77);",
       "#9=IFCRELX((#10 ,\n  #10),\n #77);", "#9=IFCRELX((#20),\n #77);"},
      {"nested lists", "#9=IFCRELX(((#20, #10), (#10 , #20)), (#20));",
       "#9=IFCRELX(((#10), (#10)), ());", "#9=IFCRELX(((#20), (#20)), (#20));"},
      {"a list that loses everything", "#9=IFCRELX((#20, #20), #10);", "#9=IFCRELX((), #10);",
       "<none>"},
      {"blanks not next to a dropped comma stay", "#9=IFCRELX(( #10 , #20 ));",
       "#9=IFCRELX(( #10 ));", "#9=IFCRELX(( #20 ));"},
      {"middle of three", "#9=IFCRELX((#20,#10,#20));", "#9=IFCRELX((#10));",
       "#9=IFCRELX((#20,#20));"},
      {"references inside strings stay", "#9=IFCRELX('#20',(#10,#20));", "#9=IFCRELX('#20',(#10));",
       "#9=IFCRELX('#20',(#20));"},
      {"unresolved and bare references stay", "#9=IFCRELX((#10,#77,#),#);",
       "#9=IFCRELX((#10,#77,#),#);", "<none>"},
      {"entity's own id is never cut", "#9=IFCRELX((#9,#10));", "#9=IFCRELX((#9,#10));", "<none>"},
  };
  // Each case gets a fresh folder, so no piece from an earlier case is listed with the new ones.
  for (const auto& c : cases) {
    test::TempDir dir;
    const Split s = split(dir, storeys + c.relation + "\n");
    ASSERT_EQ(s.error, "") << c.name;
    EXPECT_EQ(line_of(s.files.at("01-A.ifc"), "#9"), c.in_a) << c.name;
    EXPECT_EQ(line_of(s.files.at("02-B.ifc"), "#9"), c.in_b) << c.name;
  }
}

TEST(IfcSplit, IdsBeyond31BitsAreReferencedLikeAnyOther) {
  // Ids from 2^31 to the largest one a table keeps, as elements, as what an
  // element references and in a relation that two storeys share.
  test::TempDir dir;
  // Ids 2^31, 3000000000 and 4294967295 appear as storey elements, as the target of a wall's
  // reference, and inside the material relation that both storeys share.
  const Split s = split(dir,
                        "#10=IFCBUILDINGSTOREY('a',$,'A');\n#20=IFCBUILDINGSTOREY('b',$,'B');\n"
                        "#11=IFCWALL('w',$,$);\n#2147483648=IFCDOOR('d',$,$);\n"
                        "#3000000000=IFCWALL('w',$,#4294967295);\n"
                        "#4294967295=IFCLOCALPLACEMENT($,$);\n"
                        "#30=IFCRELCONTAINEDINSPATIALSTRUCTURE('c',$,$,$,(#11,#2147483648),#10);\n"
                        "#31=IFCRELCONTAINEDINSPATIALSTRUCTURE('c',$,$,$,(#3000000000),#20);\n"
                        "#32=IFCRELASSOCIATESMATERIAL('m',$,$,$,(#2147483648,#3000000000),#99);\n"
                        "#99=IFCMATERIAL('m');\n");
  ASSERT_EQ(s.error, "");
  ASSERT_EQ(s.pieces.size(), 2u);
  EXPECT_EQ(s.pieces[0].elements, 2u);
  EXPECT_EQ(s.pieces[1].elements, 1u);
  const std::string& a = s.files.at("01-A.ifc");
  const std::string& b = s.files.at("02-B.ifc");
  // The material #99 reaches each piece through #32, which keeps only that piece's own wall in its
  // list.
  EXPECT_EQ(ids_of(a), "#10 #11 #2147483648 #30 #32 #99");
  // Only B holds #4294967295, because only B's wall references it.
  EXPECT_EQ(ids_of(b), "#20 #3000000000 #4294967295 #31 #32 #99");
  EXPECT_EQ(line_of(a, "#32"), "#32=IFCRELASSOCIATESMATERIAL('m',$,$,$,(#2147483648),#99);");
  EXPECT_EQ(line_of(b, "#32"), "#32=IFCRELASSOCIATESMATERIAL('m',$,$,$,(#3000000000),#99);");
}

TEST(IfcSplit, CyclesBatchesAndEmptyModels) {
  {
    test::TempDir dir;
    // #4 and #10 each aggregate the other. The climb through wholes stops when it comes back to
    // the unit or reaches an entity it has already taken, so the split ends.
    const Split s = split(dir,
                          "#10=IFCBUILDINGSTOREY('a',$,'A');\n#4=IFCBUILDING('b',$,'B');\n"
                          "#5=IFCRELAGGREGATES('r',$,$,$,#4,(#10));\n"
                          "#6=IFCRELAGGREGATES('r',$,$,$,#10,(#4));\n");
    ASSERT_EQ(s.error, "");
    // A's piece holds the building above it and both aggregations.
    EXPECT_EQ(ids_of(s.files.at("01-A.ifc")), "#10 #4 #5 #6");
  }
  {
    test::TempDir dir;
    std::string data = "#1=IFCOWNERHISTORY();\n";
    // 33 storeys, one more than the 32 bits of a mask word, each with its own wall and
    // containment.
    for (int i = 1; i <= 33; ++i) {
      const std::string s = std::to_string(100 + i), w = std::to_string(200 + i),
                        r = std::to_string(300 + i);
      data += "#" + s + "=IFCBUILDINGSTOREY('g',#1,'L" + std::to_string(i) + "');\n#" + w +
              "=IFCWALL('w',#1);\n#" + r + "=IFCRELCONTAINEDINSPATIALSTRUCTURE('c',#1,$,$,(#" + w +
              "),#" + s + ");\n";
    }
    const Split s = split(dir, data);
    ASSERT_EQ(s.pieces.size(), 33u);
    EXPECT_EQ(s.pieces[32].file, "33-L33.ifc");
    // Each piece holds the shared owner history #1, reached from its wall, and nothing from
    // another storey.
    EXPECT_EQ(ids_of(s.files.at("33-L33.ifc")), "#1 #133 #233 #333");
    EXPECT_EQ(ids_of(s.files.at("32-L32.ifc")), "#1 #132 #232 #332");
  }
  {
    test::TempDir dir;
    // A model with a wall but no spatial unit splits into nothing.
    const Split s = split(dir, "#1=IFCWALL();\n");
    EXPECT_EQ(s.error, "");
    EXPECT_TRUE(s.pieces.empty());
    EXPECT_TRUE(s.files.empty());
    // The output folder is made even when no piece is written.
    EXPECT_TRUE(fs::is_directory(dir / "m.ifc.floors"));
  }
}

// The pieces of a split, each file's whole text by name.
std::map<std::string, std::string> split_files(const test::TempDir& dir, const std::string& model) {
  // Unlike split(), this writes the model exactly as given, header and trailer included, and keeps
  // each piece's whole text.
  test::write_file(dir / "m.ifc", model);
  auto pieces = ifc_split((dir / "m.ifc").string(), (dir / "m.ifc.floors").string());
  EXPECT_TRUE(pieces) << pieces.error().text();
  std::map<std::string, std::string> files;
  if (!pieces) return files;
  for (const auto& entry : fs::directory_iterator(dir / "m.ifc.floors")) {
    files[entry.path().filename().string()] = test::read_file(entry.path());
  }
  return files;
}

TEST(IfcSplit, CrlfModelGivesPiecesWithOneLineFeedAfterEachEntity) {
  // The header keeps its own line ends; every entity is followed by exactly
  // one line feed, whatever ended its line in the model.
  const std::string header = "ISO-10303-21;\r\nHEADER;\r\nENDSEC;\r\nDATA;\r\n";
  std::string model = header;
  std::map<std::string, std::string> lines;  // id -> entity text
  // Each line of kTwoStoreys goes into the model followed by CRLF, and into lines, keyed by its
  // id, without any line end.
  for (std::size_t at = 0; at < kTwoStoreys.size(); at = kTwoStoreys.find('\n', at) + 1) {
    const std::string line = kTwoStoreys.substr(at, kTwoStoreys.find('\n', at) - at);
    lines[line.substr(0, line.find('='))] = line;
    model += line + "\r\n";
  }
  model += "ENDSEC;\r\nEND-ISO-10303-21;\r\n";
  // Builds a piece's expected text: the model's CRLF header, then each id's text (or its cut text
  // from cut) followed by one line feed, then kTrailer with line feeds only.
  const auto piece = [&](const std::string& ids, const std::map<std::string, std::string>& cut) {
    std::string text = header;
    for (std::size_t at = 0; at < ids.size(); at = ids.find(' ', at) + 1) {
      const std::string id = ids.substr(at, ids.find(' ', at) - at);
      text += (cut.contains(id) ? cut.at(id) : lines.at(id)) + "\n";
      // find returns npos after the last id, and npos + 1 would restart the loop at 0, so the loop
      // stops here.
      if (ids.find(' ', at) == std::string::npos) break;
    }
    return text + std::string(kTrailer);
  };
  test::TempDir dir;
  const auto files = split_files(dir, model);
  ASSERT_EQ(files.size(), 2u);
  // The same entities and cuts as in TwoStoreys; only the line ends differ.
  EXPECT_EQ(files.at("01-A.ifc"),
            piece("#1 #2 #3 #4 #10 #5 #6 #7 #11 #12 #14 #15 #13 #16 #17 #18 #19 #21 #22 #23 #30",
                  {{"#7", "#7=IFCRELAGGREGATES('r3',#1,$,$,#4,(#10));"}}));
  EXPECT_EQ(files.at("02-B.ifc"),
            piece("#1 #2 #3 #4 #20 #5 #6 #7 #12 #14 #15 #24 #31 #32",
                  {{"#7", "#7=IFCRELAGGREGATES('r3',#1,$,$,#4,(#20));"},
                   {"#31", "#31=IFCRELCONTAINEDINSPATIALSTRUCTURE('c2',#1,$,$,(#24),#20);"},
                   {"#32", "#32=IFCRELCONTAINEDINSPATIALSTRUCTURE('c3',#1,$,$,(),#20);"}}));
}

TEST(IfcSplit, FirstAggregationOfAPartNamesItsWhole) {
  test::TempDir dir;
  // Storey S is aggregated first by B1 and then by B2.
  const Split s = split(dir,
                        "#1=IFCBUILDING('b1',$,'B1');\n#2=IFCBUILDING('b2',$,'B2');\n"
                        "#10=IFCBUILDINGSTOREY('s',$,'S');\n"
                        "#5=IFCRELAGGREGATES('r1',$,$,$,#1,(#10));\n"
                        "#6=IFCRELAGGREGATES('r2',$,$,$,#2,(#10));\n");
  ASSERT_EQ(s.error, "");
  // Only #1 and #5 come along; #6 and B2 stay out.
  EXPECT_EQ(ids_of(s.files.at("01-S.ifc")), "#1 #10 #5");
}

TEST(IfcSplit, GapsAndLengthsAroundTheirEscapes) {
  // What lies between entities (white space, comments) and the entity texts
  // have a short form in the table up to a limit and a long one beyond; the
  // pieces must hold the same bytes on both sides of each limit.
  const auto wall = [](int id, std::size_t length) {
    const std::string head = "#" + std::to_string(id) + "=IFCWALL('";
    return head + std::string(length - head.size() - 3, 'x') + "');";
  };
  // The gaps and lengths sit just below, on and just above 255 and 65535, with a few far past
  // them.
  const struct {
    std::size_t gap;
    std::size_t length;
  } cases[] = {{254, 40},  {255, 41},  {256, 42},    {300, 43},    {1, 65534},
               {2, 65535}, {3, 65536}, {253, 70000}, {257, 65535}, {1000, 44}};
  std::string data = "#1=IFCBUILDINGSTOREY('s',$,'S');\n";
  std::string expected = data;
  std::string list;
  int id = 100;
  for (const auto& c : cases) {
    const std::string text = wall(++id, c.length);
    ASSERT_EQ(text.size(), c.length);
    // The line feed after the entity before is the gap's first byte.
    const std::size_t filler = c.gap - 1;
    data += filler < 5 ? std::string(filler, ' ') : "/*" + std::string(filler - 5, ' ') + "*/\n";
    data += text + "\n";
    // Pieces keep no gap: each entity is followed by one line feed only.
    expected += text + "\n";
    list += (list.empty() ? "#" : ",#") + std::to_string(id);
  }
  const std::string relation =
      "#2=IFCRELCONTAINEDINSPATIALSTRUCTURE('c',$,$,$,(" + list + "),#1);\n";
  test::TempDir dir;
  const Split s = split(dir, data + relation);
  ASSERT_EQ(s.error, "");
  // The piece holds the storey, every wall in model order, and the containment, with no gap byte
  // carried over.
  EXPECT_EQ(s.files.at("01-S.ifc"), expected + relation);
}

TEST(IfcSplit, EntitiesLargerThanACopyWindowStreamThroughIt) {
  // A style shared by the walls of two storeys and a material relation that
  // lists both storeys' walls, each several copy windows long; the list cut
  // for each storey crosses the window ends at many points in its references.
  const std::string big_name(5'000'000, 'n');
  std::string list;
  std::string in_a;
  std::string in_b;
  // 400,000 pairs. A's member is #1100 when i is a multiple of 3 and #11 otherwise; B's is #2100
  // when i is a multiple of 5 and #21 otherwise. in_a and in_b are the list with the other
  // storey's members and their commas cut.
  for (int i = 0; i < 400'000; ++i) {
    const std::string a = i % 3 ? "#11" : "#1100";
    const std::string b = i % 5 ? "#21" : "#2100";
    list += (i ? "," : "") + a + "," + b;
    in_a += (i ? "," : "") + a;
    in_b += (i ? "," : "") + b;
  }
  // The string in the head contains #21,( which must neither be cut nor taken as the start of a
  // list.
  const std::string relation_head = "#9=IFCRELASSOCIATESMATERIAL('g',$,'#21,(" + big_name + "',$,(";
  const std::string data =
      "#10=IFCBUILDINGSTOREY('a',$,'A');\n#20=IFCBUILDINGSTOREY('b',$,'B');\n"
      "#8=IFCSURFACESTYLE('" +
      big_name +
      "',.BOTH.,());\n"
      "#11=IFCWALL('w',$,#12);\n#1100=IFCWALL('w',$,#12);\n"
      "#21=IFCWALL('w',$,#12);\n#2100=IFCWALL('w',$,#12);\n"
      "#12=IFCSTYLEDITEM($,(#8),$);\n" +
      relation_head + list +
      "),#99);\n#99=IFCMATERIAL('m');\n"
      "#30=IFCRELCONTAINEDINSPATIALSTRUCTURE('c',$,$,$,(#11,#1100),#10);\n"
      "#31=IFCRELCONTAINEDINSPATIALSTRUCTURE('c',$,$,$,(#21,#2100),#20);\n";
  test::TempDir dir;
  const Split s = split(dir, data);
  ASSERT_EQ(s.error, "");
  const std::string style = "#8=IFCSURFACESTYLE('" + big_name + "',.BOTH.,());\n";
  // EXPECT_TRUE on == is used instead of EXPECT_EQ, so a mismatch prints no megabytes of text.
  EXPECT_TRUE(s.files.at("01-A.ifc") ==
              "#10=IFCBUILDINGSTOREY('a',$,'A');\n" + style +
                  "#11=IFCWALL('w',$,#12);\n#1100=IFCWALL('w',$,#12);\n"
                  "#12=IFCSTYLEDITEM($,(#8),$);\n" +
                  relation_head + in_a +
                  "),#99);\n#99=IFCMATERIAL('m');\n"
                  "#30=IFCRELCONTAINEDINSPATIALSTRUCTURE('c',$,$,$,(#11,#1100),#10);\n");
  EXPECT_TRUE(s.files.at("02-B.ifc") ==
              "#20=IFCBUILDINGSTOREY('b',$,'B');\n" + style +
                  "#21=IFCWALL('w',$,#12);\n#2100=IFCWALL('w',$,#12);\n"
                  "#12=IFCSTYLEDITEM($,(#8),$);\n" +
                  relation_head + in_b +
                  "),#99);\n#99=IFCMATERIAL('m');\n"
                  "#31=IFCRELCONTAINEDINSPATIALSTRUCTURE('c',$,$,$,(#21,#2100),#20);\n");
}

TEST(IfcSplit, ReferenceWhoseDigitsFillACopyWindowIsRefused) {
  // Its value is 20 and it may be foreign; whether it is can only be told
  // once all of its digits are read.
  test::TempDir dir;
  // The entity's id is written #9 9, with a blank, and the error names it #99. Its reference has
  // 3,000,000 zeros before 20.
  const Split s = split(dir,
                        "#10=IFCBUILDINGSTOREY('a',$,'A');\n#20=IFCBUILDINGSTOREY('b',$,'B');\n"
                        "#9 9=IFCRELX((#10,#" +
                            std::string(3'000'000, '0') + "20),#10);\n");
  EXPECT_EQ(s.error, "entity #99 holds a reference too long to copy");
}

TEST(IfcSplit, EntityLongerThanTheTableRecordsIsRefused) {
  // The wall's string runs over a hole of 4 GiB, which costs no disk space.
  test::TempDir dir;
  const std::string head =
      std::string(kHeader) +
      "#1=IFCBUILDINGSTOREY('s',$,'S');\n"
      "#2=IFCRELCONTAINEDINSPATIALSTRUCTURE('c',$,$,$,(#77),#1);\n#77=IFCWALL('";
  {
    std::ofstream model(dir / "m.ifc", std::ios::binary);
    model << head;
    // Seeking 2^32 bytes past the head and writing there leaves a hole that reads as zero bytes
    // inside the wall's string, so #77 is longer than 4294967295 bytes.
    model.seekp(static_cast<std::streamoff>(head.size() + (std::uint64_t{1} << 32)));
    model << "');\n";
  }
  const auto pieces = ifc_split((dir / "m.ifc").string(), (dir / "out").string());
  ASSERT_FALSE(pieces);
  EXPECT_EQ(pieces.error().text(), "entity #77 is too long (more than 4294967295 bytes)");
  // The over-long entity is refused before the output folder is made.
  EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST(IfcSplit, Failures) {
  test::TempDir dir;
  // The first line is not ISO-10303-21;, so the file is refused and no folder is made.
  test::write_file(dir / "bad.ifc", "hello\nDATA;\n");
  EXPECT_EQ(ifc_split((dir / "bad.ifc").string(), (dir / "out").string()).error().text(),
            "not an IFC file");
  EXPECT_FALSE(fs::exists(dir / "out"));
  test::write_file(dir / "m.ifc", std::string(kHeader) + "#1=IFCBUILDINGSTOREY();");
  test::write_file(dir / "file", "");
  // The output path runs through a regular file, and the OS error text comes through with its
  // number.
  EXPECT_EQ(ifc_split((dir / "m.ifc").string(), (dir / "file/out").string()).error().text(),
            "Not a directory (os error 20)");
}

}  // namespace
}  // namespace kiv
