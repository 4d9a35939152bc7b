/*
 * Tests listing and reopening recent PDFs in a temporary folder, with set_mtime fixing file times
 * to the nanosecond. The listing test checks which stored paths become entries, and that listing
 * and failed reopens leave the recent file and the opened list untouched. The reopen test traces
 * numbers and list order case by case.
 */
#include "pdffile/recent_commands.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "pdffile/opened.h"
#include "pdffile/path_id.h"
#include "pdffile/recent_pdfs.h"
#include "support/test_app.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using test::reply_error;
using test::reply_json;
using test::run_command;
using Paths = std::vector<std::string>;

void set_mtime(const std::string& path, time_t seconds, long nanos) {
  const struct timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
  // Sets access and modification times alike, following links since no flag is given.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

class RecentCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::canonical(t_.dir.path());
    t_.app.opened = &opened_;
  }
  std::string pdf(const std::string& name, std::string_view content = "%PDF-") {
    const std::string path = (base_ / name).string();
    test::write_file(path, content);
    return path;
  }
  std::string recent() { return reply_json(run_command(t_.app, "kiv_pdf_recent", Json())); }
  std::string reopen(const std::string& key) {
    return reply_json(run_command(t_.app, "kiv_pdf_reopen", Json{{"rec", key}}));
  }
  std::string file_text() { return test::read_file(*recent_pdf_path(t_.app)); }

  test::TestApp t_;
  Opened opened_;
  fs::path base_;
};

TEST_F(RecentCommands, ListsEntriesInOrderAndSkipsWhatIsNoLongerAPdf) {
  const std::string a = pdf("a.pdf", "%PDF-1.7");
  const std::string epoch = pdf("Epoch.PDF");
  const std::string early = pdf("early.pdf");
  const std::string gone = pdf("gone.pdf");
  const std::string renamed = pdf("renamed.pdf");
  const std::string now_folder = pdf("folder.pdf");
  const std::string linked = (base_ / "link.pdf").string();
  fs::create_symlink(a, linked);
  // 1700000000 s and 123999999 ns give "at" 1700000000123: milliseconds are truncated, not
  // rounded.
  set_mtime(a, 1700000000, 123999999);
  set_mtime(epoch, 0, 0);
  // One nanosecond before 1970 is before 1970.
  set_mtime(early, -1, 999999999);
  fs::remove(gone);
  fs::rename(renamed, base_ / "renamed.txt");
  fs::remove(now_folder);
  fs::create_directories(now_folder);
  // The folder base_ is also stored, and it is skipped like the removed, renamed and replaced
  // entries.
  recent_pdf_add(t_.app, {a, epoch, early, gone, renamed, now_folder, linked, base_.string()});
  const std::string before = file_text();

  const std::string a_key = path_id(a), epoch_key = path_id(epoch), link_key = path_id(linked);
  // The link's entry has its own key and name but its target's size and time.
  EXPECT_EQ(recent(), "[{\"key\":\"" + a_key + R"(","name":"a.pdf","size":8,"at":1700000000123},)" +
                          "{\"key\":\"" + epoch_key + R"(","name":"Epoch.PDF","size":5,"at":0},)" +
                          "{\"key\":\"" + link_key +
                          R"(","name":"link.pdf","size":8,"at":1700000000123}])");
  // Listing changes nothing, and skipped paths cannot be reopened.
  EXPECT_EQ(file_text(), before);
  for (const auto& skipped : {gone, renamed, now_folder}) {
    EXPECT_EQ(reopen(path_id(skipped)), "null") << skipped;
  }
  EXPECT_EQ(file_text(), before);
  EXPECT_EQ(opened_.count(), 0u);
  // A file written before 1970 is left out of the listing but is still a PDF.
  EXPECT_EQ(reopen(path_id(early)), "0");
}

TEST_F(RecentCommands, EmptyOrUnreadableListsNothing) {
  EXPECT_EQ(recent(), "[]");
  // A single non-string element makes the whole stored list unreadable, so nothing is listed.
  test::write_file(*recent_pdf_path(t_.app), "[\"" + pdf("x.pdf") + "\",3]");
  EXPECT_EQ(recent(), "[]");
}

TEST_F(RecentCommands, ReopenAddsToOpenedAndMovesToTheFront) {
  const std::string a = pdf("a.pdf"), b = pdf("b.pdf"), c = pdf("c.pdf");
  opened_merge(opened_, {b});
  // b is already open as 0, and the recent list starts as a, b, c.
  recent_pdf_add(t_.app, {a, b, c});

  // Reopening c first gives it 1; b keeps 0; a, opened last, gets 2; each reopen puts its path at
  // the front.
  struct Case {
    std::string rec;
    std::string number;
    Paths list_after;
  } cases[] = {
      // Not open: the next free number.
      {path_id(c), "1", {c, a, b}},
      // Already open: its number, and to the front all the same.
      {path_id(b), "0", {b, c, a}},
      {path_id(c), "1", {c, b, a}},
      {path_id(a), "2", {a, c, b}},
      // Keys match exactly: upper-case digits, other keys and other texts find nothing.
      {[&] {
         // Upper-casing the hex digits makes a different key text, which matches nothing.
         std::string upper = path_id(b);
         for (char& ch : upper) ch = static_cast<char>(std::toupper(ch));
         return upper;
       }(),
       "null",
       {a, c, b}},
      {"0000000000000000", "null", {a, c, b}},
      {path_id(b) + " ", "null", {a, c, b}},
      {"", "null", {a, c, b}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reopen(c.rec), c.number) << c.rec;
    EXPECT_EQ(recent_pdf_load(t_.app), c.list_after) << c.rec;
  }
  // The opened order is the order of first opening: b, then c, then a.
  EXPECT_EQ(opened_.paths(), (Paths{b, c, a}));

  // A missing rec, or one that is not a string, is refused before the command runs.
  EXPECT_EQ(reply_error(run_command(t_.app, "kiv_pdf_reopen", Json::object())),
            "invalid args `rec` for command `kiv_pdf_reopen`: command kiv_pdf_reopen missing "
            "required key rec");
  EXPECT_EQ(reply_error(run_command(t_.app, "kiv_pdf_reopen", Json{{"rec", 5}})),
            "invalid args `rec` for command `kiv_pdf_reopen`: invalid type: integer `5`, "
            "expected a string");
}

}  // namespace
}  // namespace kiv
