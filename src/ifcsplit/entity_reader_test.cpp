/*
 * Tests read_entity_table by writing model text to a temporary file and checking the table it
 * returns. Results are compared as a compact text form, field by field, against a reference
 * scanner's output (the oracle), or against counts for real sample models. The cases cover lexical
 * edge cases of the data section, header recognition and its size limit, the system's error text,
 * huge and saturating ids, the type-name limit, and feeding the scanner in pieces of any size
 * across the read buffer's end.
 */
#include "ifcsplit/entity_reader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "common/utf8.h"
#include "ifcsplit/step_scanner.h"
#include "support/ifc_samples.h"
#include "support/step_oracle.h"
#include "support/temp_dir.h"

namespace kiv {
namespace {

// A complete header that ends with the DATA line; read_data prepends it, so each case gives only
// its data.
constexpr std::string_view kHeader = "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n";

// The table in a compact form: "id TYPE ref ref;" per entity, list
// references marked with "*".
std::string describe(const EntityTable& table) {
  std::string out;
  for (std::uint32_t i = 0; i < table.size(); ++i) {
    auto record = table.record(i);
    // The id is whatever id resolves to this entity (the last definition).
    std::string id = "?";
    // Only these candidate ids are tried, and together they cover every id the cases define. An
    // entity whose last definition was overridden shows as "?", because its id now resolves to the
    // later entity: "#1=A();#1=B();" describes as "? A;1 B;".
    for (std::uint64_t candidate : {0ull, 1ull, 2ull, 3ull, 5ull, 12ull, 4294967295ull}) {
      if (table.resolve(candidate) == i) id = std::to_string(candidate);
    }
    out += id + " " + table.types[record.type];
    // For "#12= IfcWall ('a''b;',#5,(#6,#7),$,#8);" this appends " 5 *6 *7 8", since only #6 and
    // #7 sit in a list.
    for (const EntityRef ref : ifc_entity_refs(table, i)) {
      out += ref.list ? " *" : " ";
      out += std::to_string(ref.id);
    }
    out += ";";
  }
  return out;
}

// The id stays zero because oracle_without_ids zeroes the oracle's ids too, so entities are
// compared by offset, length, type and references.
std::vector<test::OracleEntity> as_oracle(const EntityTable& table) {
  std::vector<test::OracleEntity> out;
  for (std::uint32_t i = 0; i < table.size(); ++i) {
    auto record = table.record(i);
    auto refs = ifc_entity_refs(table, i);
    out.push_back(
        {0, record.offset, record.length, table.types[record.type], {refs.begin(), refs.end()}});
  }
  return out;
}

std::vector<test::OracleEntity> oracle_without_ids(std::string_view data, std::uint64_t base) {
  auto entities = test::oracle_scan(data, base);
  for (auto& e : entities) {
    e.id = 0;
    // The oracle's raw type bytes are made lossy UTF-8 so they compare equal with the table's type
    // names.
    e.type = utf8_lossy(e.type);
  }
  return entities;
}

class EntityReader : public ::testing::Test {
 protected:
  // Every call overwrites the same model.ifc in the fixture's temporary folder.
  Result<EntityTable> read(std::string_view content) {
    const auto path = dir_ / "model.ifc";
    test::write_file(path, content);
    return read_entity_table(path.string());
  }
  std::string read_data(std::string_view data) {
    auto table = read(std::string(kHeader) + std::string(data));
    // A failure becomes its text in angle brackets, so one expected string covers both outcomes.
    if (!table) return "<" + table.error().text() + ">";
    return describe(*table);
  }

  test::TempDir dir_;
};

// Each case is data placed after kHeader, plus the describe() text it must give; an empty
// expectation means no entity was recorded.
TEST_F(EntityReader, LexicalCases) {
  const struct {
    const char* name;
    std::string data;
    std::string expected;
  } cases[] = {
      {"string with semicolon and doubled apostrophe", "#12= IfcWall ('a''b;',#5,(#6,#7),$,#8);",
       "12 IFCWALL 5 *6 *7 8;"},
      {"white space between id digits", "#1 2=X(#3);", "12 X 3;"},
      {"equals before a digit abandons", "#=X(#3);", ""},
      {"second hash abandons, then the ref is abandoned at ')'", "#12#13=X(#5);", ""},
      {"zero is dropped; ids beyond 31 bits are kept, saturating like an entity's",
       "#1=X(#0,#2147483648,(#99999999999),#2147483647,#4294967294);",
       "1 X 2147483648 *4294967295 2147483647 4294967294;"},
      {"missing semicolon merges with the next entity", "#1=A(1)\n#2=B(#3);", "1 A 2 3;"},
      {"entity without argument list takes the next as its name", "#5=IFCX;\n#6=IFCY(#7);",
       "5 IFCX;#6=IFCY 7;"},
      {"comment between entities defines nothing", "/* #1=X(#2); */", ""},
      {"comment inside an argument list is argument bytes", "#1=X(/* #2 */);", "1 X 2;"},
      {"slash before a hash does not hide the entity", "/#1=X();", "1 X;"},
      {"comment closed after stars", "/* ** #2=Y(); **/#3=Z();", "3 Z;"},
      {"unterminated string runs to the end", "#1=X('abc);\n#2=Y(#1);", ""},
      {"no terminating semicolon at the end", "#1=X(#2)\n", ""},
      {"saturating entity id", "#99999999999=X();", "4294967295 X;"},
      {"closing parentheses have no floor", "#1=X());", "1 X;"},
      {"semicolon inside parentheses is ignored", "#1=X((#2);#3=Y(#4));", "1 X *2 3 *4;"},
      {"vertical tab is not white space", "#1\v=X();#2=Y();", "2 Y;"},
      {"white space inside the type name is dropped", "#1 =  ifc wall (  );", "1 IFCWALL;"},
      {"later definition wins", "#1=A();#1=B();#2=C(#1);", "? A;1 B;2 C 1;"},
      {"reference ended by a quote", "#1=X(#2'#3');", "1 X 2;"},
      {"back-to-back references", "#1=X(#2#3);", "1 X 2 3;"},
      {"ids either side of each stored length, in and out of lists",
       "#1=X(#63,(#64,#8191),#8192,(#1048575,#1048576),#134217727,(#134217728,#2147483647),"
       "#2147483648,(#4294967295));",
       "1 X 63 *64 *8191 8192 *1048575 *1048576 134217727 *134217728 *2147483647 2147483648 "
       "*4294967295;"},
  };
  // As an example, "#5=IFCX;\n#6=IFCY(#7);" gives a single entity: its type name "IFCX;#6=IFCY"
  // runs up to the next parenthesis, and its reference is 7.
  for (const auto& c : cases) {
    EXPECT_EQ(read_data(c.data), c.expected) << c.name;
  }
}

// The wall's offset is kHeader plus its two leading spaces, its length runs from '#' through ';',
// and its one reference, #5, takes one byte of reference storage. A type name of 70 letters comes
// back as its first 64, upper-cased.
TEST_F(EntityReader, RecordFieldsAndLongNames) {
  const std::string data = "  #12= IfcWall ('a''b;',#5);\n#2=" + std::string(70, 'n') + "(#1);";
  auto table = read(std::string(kHeader) + data);
  ASSERT_TRUE(table) << table.error().text();
  ASSERT_EQ(table->size(), 2u);
  const auto wall = table->record(0);
  EXPECT_EQ(wall.offset, kHeader.size() + 2);
  EXPECT_EQ(wall.length, std::string("#12= IfcWall ('a''b;',#5);").size());
  EXPECT_EQ(wall.refs_start, 0u);
  EXPECT_EQ(wall.refs_bytes, 1u);
  EXPECT_EQ(table->types[table->record(1).type], std::string(64, 'N'));
  EXPECT_EQ(table->header, kHeader);
}

TEST_F(EntityReader, HeaderCases) {
  // The magic line (14 bytes), this padding, a line feed and "DATA;\n" (6 bytes) add up to
  // kMaxHeaderBytes plus one; one byte less of padding fits exactly.
  const std::string padding(kMaxHeaderBytes - 20, 'x');
  const struct {
    const char* name;
    std::string content;
    std::string expected;  // the table, or the failure in <>
  } cases[] = {
      {"lower-case data line with spaces", "ISO-10303-21;\nHEADER;\n data; \n#1=X();", "1 X;"},
      {"CRLF and leading white space", "\r\n ISO-10303-21;\r\nDATA;\r\n#1=X();\r\n", "1 X;"},
      {"DATA; at the end of a longer line", "ISO-10303-21;\nENDSEC;DATA;\n#1=X();", "1 X;"},
      {"no-break spaces around the line", "ISO-10303-21;\n\u00A0DaTa;\u00A0\n#1=X();", "1 X;"},
      {"a comment after DATA; does not end the header", "ISO-10303-21;\nDATA; /* x */\n#1=X();",
       "<not an IFC file (no DATA section)>"},
      {"DATA line without a line feed", "ISO-10303-21;\nDATA;", ""},
      {"byte-order mark", "\xEF\xBB\xBFISO-10303-21;\nDATA;\n", "<not an IFC file>"},
      {"empty file", "", "<not an IFC file (no DATA section)>"},
      {"wrong magic", "ISO-10303-22;\nDATA;\n", "<not an IFC file>"},
      {"lower-case magic", "iso-10303-21;\nDATA;\n", "<not an IFC file>"},
      {"header one byte over the limit", "ISO-10303-21;\n" + padding + "\nDATA;\n",
       "<not an IFC file (header too long)>"},
      {"header of exactly the limit", "ISO-10303-21;\n" + padding.substr(1) + "\nDATA;\n#1=X();",
       "1 X;"},
      {"header line past the limit", "ISO-10303-21;\n" + padding + padding + "DATA;\n",
       "<not an IFC file (header too long)>"},
  };
  for (const auto& c : cases) {
    auto table = read(c.content);
    EXPECT_EQ(table ? describe(*table) : "<" + table.error().text() + ">", c.expected) << c.name;
  }
}

// The expected text is the system's message for a missing file followed by its error number.
TEST_F(EntityReader, MissingFileGivesTheSystemText) {
  auto table = read_entity_table((dir_ / "absent.ifc").string());
  ASSERT_FALSE(table);
  EXPECT_EQ(table.error().text(), "No such file or directory (os error 2)");
}

// Odd i defines #4000000000+i and even i defines #63670000+i, so entity 0 is #4000000001 and
// entity 1 is #63670002. #63670003 is only a reference target and is never defined. dense_size
// stays at or under 2^21 even with ids near four billion.
TEST_F(EntityReader, HugeIdsStayCheap) {
  std::string data;
  for (int i = 1; i <= 1000; ++i) {
    const std::uint64_t id = i % 2 ? 4000000000ull + i : 63670000ull + i;
    data += "#" + std::to_string(id) + "=X(#" + std::to_string(63670000 + i - 1) + ");\n";
  }
  auto table = read(std::string(kHeader) + data);
  ASSERT_TRUE(table);
  ASSERT_EQ(table->size(), 1000u);
  EXPECT_LE(table->ids().dense_size(), std::size_t{1} << 21);
  EXPECT_EQ(table->resolve(4000000001ull), 0u);
  EXPECT_EQ(table->resolve(63670002ull), 1u);
  EXPECT_EQ(table->resolve(63670003ull), kNoEntity);
}

// 65537 distinct type names exceed the limit and fail with kTooManyTypes; dropping the last entity
// leaves 65536 names, which read.
TEST_F(EntityReader, MoreThan65536TypeNamesIsAnError) {
  std::string data;
  for (int i = 0; i <= 65536; ++i) data += "#1=T" + std::to_string(i) + "();";
  EXPECT_EQ(read_data(data), std::string("<") + kTooManyTypes + ">");
  data.resize(data.rfind("#1="));
  auto table = read(std::string(kHeader) + data);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->types.size(), 65536u);
}

// Entities straddle the 8 MiB read buffer and every small piece size.
TEST_F(EntityReader, PiecesAndBufferEdgesGiveTheSameTable) {
  // A fixed seed gives the same data on every run.
  std::mt19937 random(7);
  const char* atoms[] = {
      "#",  "#1", "#22", "=",    "(", ")",  ";", "'a;#1'", "''",    "/* #9=Q(); */",
      "*/", "*",  "/",   "IFCX", " ", "\n", "$", ",",      "#3=Y(", "#4=Z(#1,(#2,#3));",
      ");", "));"};
  // Lone apostrophes and comment openers swallow everything after them, so
  // they are rare.
  const char* rare[] = {"'", "/*"};
  std::string data;
  while (data.size() < 200000) {
    data += random() % 500 == 0 ? rare[random() % 2] : atoms[random() % std::size(atoms)];
  }
  // The oracle scans the whole string at once, and each piece size must give the same table.
  const auto expected = oracle_without_ids(data, 0);
  ASSERT_GT(expected.size(), 100u);
  for (std::size_t piece : {1u, 2u, 3u, 63u, 64u, 65u, 4097u}) {
    EntityTable table;
    StepScanner scanner(table);
    for (std::size_t at = 0; at < data.size(); at += piece) {
      const std::string_view part = std::string_view(data).substr(at, piece);
      // Each piece is fed with its position in data, so record offsets point into data.
      scanner.feed(reinterpret_cast<const std::uint8_t*>(part.data()), part.size(), at);
    }
    scanner.finish();
    EXPECT_EQ(as_oracle(table), expected) << "pieces of " << piece;
  }

  // A file larger than the read buffer, with an entity across its end.
  std::string big(kHeader);
  // Lines are added only while one more still fits under kReadBufferBytes, so the first read ends
  // inside the #8 entity.
  const std::string line = "#7=IFCCARTESIANPOINT((0.,0.,0.),#1);\n";
  while (big.size() + line.size() < kReadBufferBytes) big += line;
  big += "#8=Y('" + std::string(100, 's') + "',#7);\n" + data;
  auto table = read(big);
  ASSERT_TRUE(table);
  // The oracle's offsets are shifted by the header length to match the offsets in the file.
  EXPECT_EQ(as_oracle(*table),
            oracle_without_ids(std::string_view(big).substr(kHeader.size()), kHeader.size()));
}

// A sample model's entity count and its largest defined id.
struct RealModel {
  const char* file;
  std::size_t entities;
  std::uint32_t largest_id;
};

// For each sample, the count must match, the largest id must resolve and the next id must not, and
// the table must agree with the oracle over the data after the header.
TEST(EntityReaderRealModels, CountsAndOracleAgree) {
  for (const RealModel& m :
       {RealModel{"duplex.ifc", 38898, 39114}, RealModel{"AC20-FZK-Haus.ifc", 44249, 79107},
        RealModel{"wall_door_columnt_rgb4x3.ifc", 5104, 5105},
        RealModel{"ifc4x3_road_test2.ifc", 16569, 16569}}) {
    const std::string path = test::ifc_sample(m.file);
    auto table = read_entity_table(path);
    ASSERT_TRUE(table) << m.file << ": " << table.error().text();
    EXPECT_EQ(table->size(), m.entities) << m.file;
    EXPECT_NE(table->resolve(m.largest_id), kNoEntity) << m.file;
    EXPECT_EQ(table->resolve(m.largest_id + 1), kNoEntity) << m.file;
    std::ifstream in(path, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), {});
    const std::string_view data = std::string_view(content).substr(table->header.size());
    EXPECT_EQ(as_oracle(*table), oracle_without_ids(data, table->header.size())) << m.file;
  }
}

}  // namespace
}  // namespace kiv
