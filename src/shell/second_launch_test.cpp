/*
 * Runs on_second_instance against a test app with a real opened set, a docs folder of four small
 * files and a window that records its calls. Each test then checks the opened paths, the
 * recent-list file and the script the page is given.
 */
#include "shell/second_launch.h"

#include <gtest/gtest.h>

#include "pdffile/opened.h"
#include "support/test_app.h"

namespace kiv {
namespace {

// Records what the handler asked of the main window.
class RecordingWindow final : public MainWindowAccess {
 public:
  // Whether the window exists. False makes the handler stop once it has opened and recorded the
  // PDFs.
  bool present = true;
  std::vector<std::string> calls;
  bool exists() override { return present; }
  std::optional<std::string> title() override { return std::nullopt; }
  Result<void> set_title(const std::string&) override { return {}; }
  void bring_to_front() override { calls.push_back("front"); }
  void run_script(const std::string& script) override { calls.push_back(script); }
};

class SecondLaunchTest : public ::testing::Test {
 protected:
  SecondLaunchTest() {
    // All four files hold the same PDF header. The tests expect c.PDF, with an upper-case
    // extension, to count and notes.txt not to.
    for (const char* name : {"a.pdf", "b.pdf", "c.PDF", "notes.txt"}) {
      test::write_file(t_.dir / "docs" / name, "%PDF-1.4");
    }
    // The expected paths below are built from this resolved folder, so they match the paths the
    // opened set holds.
    docs_ = std::filesystem::canonical(t_.dir / "docs").string();
    t_.app.opened = &opened_;
    t_.app.main_window = &window_;
  }
  std::string recent() {
    const auto file = t_.dir / "config" / t_.config.identifier / "recent-pdf.json";
    return std::filesystem::exists(file) ? test::read_file(file) : "<none>";
  }

  test::TestApp t_;
  Opened opened_;
  RecordingWindow window_;
  std::string docs_;
};

TEST_F(SecondLaunchTest, OpensRecordsAndTellsThePageInArgumentOrder) {
  on_second_instance(t_.app, {"/usr/bin/kiv-pdf", "b.pdf", "notes.txt", "missing.pdf", "a.pdf"},
                     docs_);
  // missing.pdf does not exist and notes.txt is no PDF, so only b.pdf and a.pdf open, in argument
  // order, with numbers 0 and 1.
  EXPECT_EQ(opened_.paths(), (std::vector<std::string>{docs_ + "/b.pdf", docs_ + "/a.pdf"}));
  EXPECT_EQ(window_.calls, (std::vector<std::string>{
                               "front", "window.__kivPdfMore && window.__kivPdfMore([0,1]);"}));
  // The first argument ends up newest.
  EXPECT_EQ(recent(), "[\"" + docs_ + "/b.pdf\",\"" + docs_ + "/a.pdf\"]");

  // An open PDF keeps its number, also when named twice; a new one comes next.
  window_.calls.clear();
  // The absolute and the relative name of a.pdf both give its existing number 1, and c.PDF is new
  // and gets 2, so the script names [1,1,2].
  on_second_instance(t_.app, {"kiv-pdf", docs_ + "/a.pdf", "a.pdf", "c.PDF"}, docs_);
  EXPECT_EQ(window_.calls, (std::vector<std::string>{
                               "front", "window.__kivPdfMore && window.__kivPdfMore([1,1,2]);"}));
}

TEST_F(SecondLaunchTest, WithoutPdfsOnlyComesToTheFront) {
  on_second_instance(t_.app, {"kiv-pdf"}, docs_);
  // No arguments and an empty folder still bring the window to the front, but run no script.
  on_second_instance(t_.app, {}, "");
  EXPECT_EQ(window_.calls, (std::vector<std::string>{"front", "front"}));
  EXPECT_EQ(opened_.count(), 0u);
}

TEST_F(SecondLaunchTest, WithoutMainWindowThePdfsAreStillOpened) {
  window_.present = false;
  // With present false the window is neither brought forward nor given a script, yet a.pdf is
  // opened and recorded.
  on_second_instance(t_.app, {"kiv-pdf", "a.pdf"}, docs_);
  EXPECT_TRUE(window_.calls.empty());
  EXPECT_EQ(opened_.count(), 1u);
  EXPECT_EQ(recent(), "[\"" + docs_ + "/a.pdf\"]");
}

TEST(PdfMoreScript, JoinsNumbersWithoutSpaces) {
  EXPECT_EQ(pdf_more_script({2}), "window.__kivPdfMore && window.__kivPdfMore([2]);");
  EXPECT_EQ(pdf_more_script({0, 10, 3}), "window.__kivPdfMore && window.__kivPdfMore([0,10,3]);");
}

}  // namespace
}  // namespace kiv
