/*
 * Plants a symlink or a FIFO at the temporary ".part" name of the piece "01-A.ifc", then runs a
 * split under test::expect_no_wait with that path. The piece must still be written from the model,
 * the file the link points to must keep its text, and nothing may remain at the ".part" name
 * afterwards.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "support/pipes_and_sockets.h"
#include "support/test_app.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

const std::string kModel =
    "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n"
    "#1=IFCBUILDINGSTOREY('g',$,'A');\n#2=IFCWALL('w',$);\n"
    "#3=IFCRELCONTAINEDINSPATIALSTRUCTURE('c',$,$,$,(#2),#1);\nENDSEC;\nEND-ISO-10303-21;\n";

TEST(SplitPartFile, APieceNameHoldingALinkOrPipeIsReplacedNotUsed) {
  test::TestApp t;
  const fs::path root = t.root();
  test::write_file(root / "m.ifc", kModel);
  const fs::path out = root / "m.ifc.floors";
  const fs::path part = out / "01-A.ifc.part";
  const fs::path outside = t.dir / "outside.txt";
  // Each pass plants one kind of entry at the same ".part" path.
  for (const char* planted : {"link", "pipe"}) {
    SCOPED_TRACE(planted);
    test::write_file(outside, "outside");
    fs::create_directories(out);
    // The previous pass's piece ends up without a ".part" entry; the remove keeps each pass's
    // start the same either way.
    fs::remove(part);
    if (std::string_view(planted) == "link") {
      fs::create_symlink(outside, part);
    } else {
      test::make_fifo(part);
    }
    test::expect_no_wait(
        [&] {
          const std::string reply =
              test::reply_json(test::run_command(t.app, "kiv_ifc_split", Json{{"path", "m.ifc"}}));
          EXPECT_NE(reply.find("\"file\":\"01-A.ifc\""), std::string::npos) << reply;
        },
        {part});
    // Writing through the link would have replaced this text.
    EXPECT_EQ(test::read_file(outside), "outside");
    EXPECT_NE(test::read_file(out / "01-A.ifc").find("IFCWALL"), std::string::npos);
    // symlink_status is used so a link whose target exists does not hide behind its target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(part)));
  }
}

}  // namespace
}  // namespace kiv
