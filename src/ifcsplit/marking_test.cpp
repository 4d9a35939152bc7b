#include "ifcsplit/marking.h"

#include <gtest/gtest.h>

#include "ifcsplit/entity_reader.h"
#include "support/temp_dir.h"

namespace kiv {
namespace {

// A relation rewritten in chunks of every size gives what it gives whole:
// chunk ends fall inside references, right after their digits, among held
// commas and inside strings.
TEST(RelationRewriter, ChunksOfEverySizeGiveTheWholeRewrite) {
  test::TempDir dir;
  const std::string relations[] = {
      "#9=IFCRELX('a,#20',$,(#10,#20,#10,#20),#10);",
      "#9=IFCRELX((#20,#10,#20),(,,#10),#20,,#10);",
      "#9=IFCRELX((#10 , #20,#2000000,#0020,#),#20);",
      "#9=IFCRELX('it''s #20',(#20#20#10,#20));",
      "#9=IFCRELX((#10 , #20,\n #20 ,#10),( #20 , #20 ),(#20,#10 ,\t#20), #20 , ,#10);",
      "#9=IFCRELX((#20,#10),(#10,#20),(#20 ,\r\n#20, #10));",
  };
  for (const std::string& relation : relations) {
    test::write_file(dir / "m.ifc",
                     "ISO-10303-21;\nDATA;\n#10=IFCBUILDINGSTOREY('a',$,'A');\n"
                     "#20=IFCBUILDINGSTOREY('b',$,'B');\n" +
                         relation + "\n");
    auto table = read_entity_table((dir / "m.ifc").string());
    ASSERT_TRUE(table);
    const std::vector<std::uint8_t> flags = type_flags(*table);
    const RelationIndex relation_index = classify_relations(*table, flags);
    const UnitAssignment assignment = assign_units(*table, relation_index, flags);
    const SplitModel model{*table, relation_index, assignment, flags};
    std::vector<std::uint32_t> masks(table->size(), 0);
    mark_units(model, 0, 2, masks);
    for (const std::uint32_t bit : {1u, 2u}) {
      std::string whole;
      rewrite_relation(model, relation, masks, bit, whole);
      ASSERT_LT(whole.size(), relation.size()) << relation;
      for (std::size_t size = 1; size <= relation.size(); ++size) {
        RelationRewriter rewriter(model, masks, bit);
        std::string chunked;
        std::size_t at = 0;
        while (at < relation.size()) {
          const std::size_t n = std::min(size, relation.size() - at);
          const bool last = at + n == relation.size();
          const std::size_t taken =
              rewriter.feed(std::string_view(relation).substr(at, n), last, chunked);
          if (taken == 0 && !last) break;
          at += taken;
        }
        if (at < relation.size()) {
          // Only a chunk too short for a reference and the byte after it
          // cannot be taken; the copy pass, whose chunks are megabytes,
          // refuses such a reference.
          EXPECT_LE(size, std::string_view("#2000000,").size()) << relation;
          continue;
        }
        rewriter.finish(chunked);
        EXPECT_EQ(chunked, whole) << relation << " in chunks of " << size << ", bit " << bit;
      }
    }
  }
}

}  // namespace
}  // namespace kiv
