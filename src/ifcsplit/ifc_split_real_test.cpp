// Splits the real sample models and checks every piece against the model.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "ifcsplit/entity_reader.h"
#include "ifcsplit/ifc_split.h"
#include "ifcsplit/piece_names.h"
#include "ifcsplit/units.h"
#include "support/ifc_samples.h"
#include "support/temp_dir.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// One sample model: its file in the samples folder, the names its pieces must carry in piece
// order, and how many pieces it must give. Only the first names.size() pieces have their names
// checked.
struct Expected {
  const char* file;
  std::vector<std::string> names;  // the units' names, in order
  std::size_t units;
};

// Reads a file's bytes unchanged, carriage returns included. A file that cannot be opened gives an
// empty string.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The id text of an entity ("#123"), from its text.
std::string id_of(std::string_view text) { return std::string(text.substr(0, text.find('='))); }

// The model as an exporter that sets blanks around the commas of its
// relations writes it: " , " for every comma outside strings in a line that
// defines an IFCREL entity.
std::string with_blanks_beside_commas(const std::string& model) {
  // Each comma in a relation line becomes three bytes, so the reserve is only an estimate and the
  // string grows past it when relations are dense.
  std::string out;
  out.reserve(model.size() * 11 / 10);
  for (std::size_t at = 0; at < model.size();) {
    // The end of the line is just past its line feed, or the model's end when the last line has
    // none. find then gives npos, the min turns that into the last index and the +1 into size().
    // For the model ab, line feed, cd with at = 3, end is 5.
    const std::size_t end = std::min(model.find('\n', at), model.size() - 1) + 1;
    const std::string_view line = std::string_view(model).substr(at, end - at);
    // The first non-blank byte after '='. For a line without '=', find gives npos, whose +1 wraps
    // to 0, so the search starts at the line's first byte.
    const std::size_t type = line.find_first_not_of(' ', line.find('=') + 1);
    const bool relation = line.starts_with('#') && type != std::string_view::npos &&
                          line.substr(type).starts_with("IFCREL");
    // The flag restarts on each line and flips on every quote, so a doubled quote inside a string
    // flips it twice and leaves it set.
    bool in_string = false;
    for (const char c : line) {
      if (c == '\'') in_string = !in_string;
      // Only commas outside strings in relation lines change. In #5=IFCRELX('a,b',#1,#2) the comma
      // inside 'a,b' stays, and the other two become blank, comma, blank.
      out += relation && c == ',' && !in_string ? std::string_view(" , ") : std::string_view(&c, 1);
    }
    at = end;
  }
  return out;
}

// The first empty list element of a STEP text, "(,", ",," or ",)" with
// white space allowed between, outside strings; empty when there is none.
std::string empty_list_element(std::string_view text) {
  bool in_string = false;
  char before = 0;  // the last byte outside strings that is not white space
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'') in_string = !in_string;
    // White space is skipped, so ( , counts like (,. An opening quote is skipped too, so before
    // keeps the byte ahead of the string, while a closing quote becomes before.
    if (in_string || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f') continue;
    if ((before == '(' && c == ',') || (before == ',' && (c == ',' || c == ')'))) {
      // Returns 60 bytes starting up to 40 before the offending byte, enough to show it in the
      // failure message; substr stops at the text's end.
      return std::string(text.substr(i < 40 ? 0 : i - 40, 60));
    }
    before = c;
  }
  return {};
}

TEST(IfcSplitRealModels, PiecesHoldTheirUnitsAndResolveInside) {
  const Expected models[] = {
      {"duplex.ifc",
       {"Level 1", "Level 2", "T/FDN", "Roof", "A102", "A103", "A104", "A204", "A203", "A202",
        "B102", "B103", "B204", "B203", "B202"},
       15},
      {"AC20-FZK-Haus.ifc", {"Erdgeschoss", "Dachgeschoss"}, 2},
      {"wall_door_columnt_rgb4x3.ifc", {"L1", "L2"}, 2},
      {"ifc4x3_road_test2.ifc",
       {"Road", "Roadway1", "Roadway2", "Median1", "Median2", "Median3", "RoadsidePart1",
        "RoadsidePart2", "Sidewalk1", "Sidewalk2"},
       10},
  };
  for (const Expected& m : models) {
    // Each model is split twice, as shipped and rewritten with blanks around relation commas, so
    // each cut must also drop the blanks beside the comma it removes.
    for (const bool blanks : {false, true}) {
      SCOPED_TRACE(std::string(m.file) + (blanks ? " with blanks beside commas" : ""));
      test::TempDir dir;
      std::string source = test::ifc_sample(m.file);
      if (blanks) {
        test::write_file(dir.path() / "model.ifc", with_blanks_beside_commas(read_all(source)));
        source = (dir.path() / "model.ifc").string();
      }
      // The output folder does not exist yet; the split makes it.
      auto pieces = ifc_split(source, (dir.path() / "out").string());
      ASSERT_TRUE(pieces) << pieces.error().text();
      ASSERT_EQ(pieces->size(), m.units);
      for (std::size_t k = 0; k < m.names.size(); ++k) {
        EXPECT_EQ((*pieces)[k].name, m.names[k]);
      }

      // The model's own view: which ids each unit holds.
      const std::string model = read_all(source);
      // The library's own reading of the model, from entity table through type flags and relation
      // classes to the unit assignment, gives the ids each piece must hold.
      auto table = read_entity_table(source);
      ASSERT_TRUE(table);
      const auto flags = type_flags(*table);
      const auto relations = classify_relations(*table, flags);
      const auto assignment = assign_units(*table, relations, flags);
      std::vector<std::set<std::string>> homed(assignment.units.size());
      std::set<std::string> texts;
      for (std::uint32_t e = 0; e < table->size(); ++e) {
        const std::string_view text =
            std::string_view(model).substr(table->offset(e), table->length(e));
        // The exact text of every model entity. A piece's non-relation entities must each match
        // one of these byte for byte.
        texts.emplace(text);
        if (assignment.home[e] != kNoHome) homed[assignment.home[e]].insert(id_of(text));
      }

      std::size_t files = 0;
      // The folder must hold one .ifc file per unit and nothing else, so no .part file is left
      // behind.
      for (const auto& entry : fs::directory_iterator(dir.path() / "out")) {
        ++files;
        EXPECT_EQ(entry.path().extension(), ".ifc");
      }
      EXPECT_EQ(files, m.units);
      for (std::size_t k = 0; k < pieces->size(); ++k) {
        const Piece& piece = (*pieces)[k];
        SCOPED_TRACE(piece.file);
        // File names are numbered from 1 in unit order, so piece k is named with k + 1.
        EXPECT_EQ(piece.file, piece_file_name(static_cast<std::uint32_t>(k + 1), piece.name));
        const std::string path = (dir.path() / "out" / piece.file).string();
        const std::string content = read_all(path);
        EXPECT_EQ(content.size(), piece.bytes);
        EXPECT_TRUE(content.starts_with(table->header));
        EXPECT_TRUE(content.ends_with("ENDSEC;\nEND-ISO-10303-21;\n"));

        auto part = read_entity_table(path);
        ASSERT_TRUE(part) << part.error().text();
        std::set<std::string> ids;
        for (std::uint32_t e = 0; e < part->size(); ++e) {
          const std::string_view text =
              std::string_view(content).substr(part->offset(e), part->length(e));
          ids.insert(id_of(text));
          const bool relation = part->type_name(e).starts_with("IFCREL");
          // Only relations may differ from the model's text, since only they have references cut.
          EXPECT_TRUE(relation || texts.contains(std::string(text))) << text.substr(0, 80);
          EXPECT_EQ(empty_list_element(text), "") << text.substr(0, 80);
          for (const EntityRef ref : ifc_entity_refs(*part, e)) {
            const std::uint32_t id = ref.id;
            // A reference must resolve inside the piece unless it did not resolve in the model
            // either, so references that already dangled in the model do not fail the test.
            EXPECT_TRUE(part->resolve(id) != kNoEntity || table->resolve(id) == kNoEntity)
                << "#" << id << " in " << text.substr(0, 80);
          }
        }
        // Every entity the model homes in unit k must be in piece k. Extra entities pulled in by
        // references are allowed.
        for (const std::string& id : homed[k]) EXPECT_TRUE(ids.contains(id)) << id;
      }
    }
  }
}

// Every piece of every sample opens in web-ifc, an independent IFC parser
// (tools/setup_web_ifc.sh installs it), with our entity count and its storey
// (or other unit) under its name.
TEST(IfcSplitRealModels, WebIfcOpensEveryPiece) {
  const fs::path modules = fs::path(KIV_SOURCE_DIR) / "build/web-ifc/node_modules";
  // The check needs node on the PATH and web-ifc under build/web-ifc. Without either, the test is
  // skipped rather than failed.
  if (std::system("command -v node >/dev/null 2>&1") != 0 || !fs::exists(modules / "web-ifc")) {
    GTEST_SKIP() << "node or web-ifc is missing (tools/setup_web_ifc.sh installs it)";
  }
  test::TempDir dir;
  std::string jobs;
  for (const std::string file :
       {"duplex.ifc", "AC20-FZK-Haus.ifc", "wall_door_columnt_rgb4x3.ifc", "ifc4x3_road_test2.ifc",
        "blanks/duplex.ifc", "blanks/AC20-FZK-Haus.ifc"}) {
    std::string source = test::ifc_sample(file);
    if (file.starts_with("blanks/")) {
      fs::create_directories(dir.path() / "blanks");
      // The rewritten model is stored as the file's path plus .model, beside the output folder
      // named by the file itself, so the two paths never collide.
      source = (dir.path() / file).string() + ".model";
      // substr(7) drops the 7 bytes of blanks/ to name the shipped sample.
      test::write_file(source,
                       with_blanks_beside_commas(read_all(test::ifc_sample(file.substr(7)))));
    }
    const fs::path out = dir.path() / file;
    auto pieces = ifc_split(source, out.string());
    ASSERT_TRUE(pieces) << file;
    auto table = read_entity_table(source);
    ASSERT_TRUE(table);
    const auto flags = type_flags(*table);
    const auto assignment = assign_units(*table, classify_relations(*table, flags), flags);
    for (std::size_t k = 0; k < pieces->size(); ++k) {
      const std::string path = (out / (*pieces)[k].file).string();
      auto part = read_entity_table(path);
      ASSERT_TRUE(part);
      // A space that a storey claimed is not in its own piece; the storey
      // above it is, and is what the piece must hold.
      const std::size_t holder = assignment.home[assignment.units[k]];
      // One tab-separated job line per piece: its path, the unit's type name, the expected unit
      // name and the entity count our table found. The node script reads these lines.
      jobs += path + "\t" + table->type_name(assignment.units[holder]) + "\t" +
              (*pieces)[holder].name + "\t" + std::to_string(part->size()) + "\n";
    }
  }
  test::write_file(dir.path() / "jobs.txt", jobs);
  const std::string command = "node '" KIV_SOURCE_DIR "/tests/ifc/web_ifc_check.cjs' '" +
                              modules.string() + "' < '" + (dir.path() / "jobs.txt").string() +
                              "' > '" + (dir.path() / "out.txt").string() + "' 2>&1";
  // The script's exit status decides the test; its combined output is shown only on failure.
  const int status = std::system(command.c_str());
  EXPECT_EQ(status, 0) << test::read_file(dir.path() / "out.txt");
}

}  // namespace
}  // namespace kiv
