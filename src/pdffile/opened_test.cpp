/*
 * Tests the opened-PDF list directly and through the count, opened and read commands. The first
 * test traces how merges number paths. The fixture tests give a test app a fresh Opened, add real
 * files in order, and check replies for an empty list, vanished files, bad arguments, the 32 MiB
 * read cap and special files.
 */
#include "pdffile/opened.h"

#include <gtest/gtest.h>

#include "pdffile/pdf_paths.h"
#include "support/pipes_and_sockets.h"
#include "support/test_app.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using test::reply_bytes;
using test::reply_error;
using test::reply_json;
using test::run_command;

TEST(Opened, NumbersKeepTheirMeaningAcrossMerges) {
  test::TempDir dir;
  const fs::path base = fs::canonical(dir.path());
  for (const char* name : {"a.pdf", "b.pdf", "c.pdf"}) test::write_file(base / name, "%PDF-");
  const std::string cwd = base.string();
  // The start list keeps a file named twice, even in two forms, as two entries.
  Opened opened(cli_pdf_paths({"kiv-pdf", "a.pdf", cwd + "/a.pdf", "b.pdf"}, cwd));
  // There are three entries because cli_pdf_paths keeps the duplicate a.pdf in canonical form.
  EXPECT_EQ(opened.count(), 3u);

  const auto numbers = opened_merge(
      opened, {cwd + "//a.pdf", cwd + "/c.pdf", cwd + "/c.pdf/", cwd + "/b.pdf", cwd + "/d.pdf"});
  // Traced: "//a.pdf" equals entry 0; c.pdf is new and gets 3; "c.pdf/" equals the 3 just added;
  // b.pdf is 2; d.pdf has no file, yet it is appended as 4.
  EXPECT_EQ(numbers, (std::vector<std::uint64_t>{0, 3, 3, 2, 4}));
  // An empty merge answers nothing and adds nothing; merging d.pdf again keeps its number 4.
  EXPECT_EQ(opened_merge(opened, {}), std::vector<std::uint64_t>{});
  EXPECT_EQ(opened_merge(opened, {cwd + "/d.pdf"}), std::vector<std::uint64_t>{4});

  // Each entry keeps the text it was first given in, so c.pdf is stored without the trailing
  // separator of its twin.
  const std::vector<std::string> expected = {cwd + "/a.pdf", cwd + "/a.pdf", cwd + "/b.pdf",
                                             cwd + "/c.pdf", cwd + "/d.pdf"};
  EXPECT_EQ(opened.paths(), expected);
  EXPECT_EQ(opened_get(opened, std::nullopt).value_or("<none>"), cwd + "/a.pdf");
  EXPECT_EQ(opened_get(opened, 3).value_or("<none>"), cwd + "/c.pdf");
  EXPECT_EQ(opened_get(opened, 5).error().text(), "no file");
  EXPECT_EQ(opened_get(opened, UINT64_MAX).error().text(), "no file");
}

class OpenedCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::canonical(t_.dir.path());
    // Commands find the list through the app's opened pointer; each test starts with this empty
    // one.
    t_.app.opened = &opened_;
  }
  Reply call(const char* name, Json args) { return run_command(t_.app, name, std::move(args)); }
  std::string add(const std::string& name, std::string_view content) {
    const std::string path = (base_ / name).string();
    test::write_file(path, content);
    opened_merge(opened_, {path});
    return path;
  }
  std::string read_text(Json args) {
    auto bytes = reply_bytes(call("kiv_pdf_read", std::move(args)));
    return std::string(bytes.begin(), bytes.end());
  }

  test::TestApp t_;
  Opened opened_;
  fs::path base_;
};

TEST_F(OpenedCommands, NothingOpened) {
  EXPECT_EQ(reply_json(call("kiv_pdf_count", Json::object())), "0");
  EXPECT_EQ(reply_json(call("kiv_pdf_opened", Json::object())), "null");
  EXPECT_EQ(reply_error(call("kiv_pdf_read", {{"at", 0}, {"len", 1}})), "no file");
  EXPECT_EQ(reply_error(call("kiv_pdf_read", {{"n", 3}, {"at", 0}, {"len", 1}})), "no file");
}

TEST_F(OpenedCommands, CountAndOpenedDescribeEachPdf) {
  add("first.pdf", "%PDF-1.4 one");
  // The byte \xFF in this name comes back as U+FFFD in the reply.
  add("second\xFF.pdf", "%PDF-");
  const std::string gone = add("gone.pdf", "x");
  fs::remove(gone);
  // A body the command does not read is ignored, whatever it is.
  EXPECT_EQ(reply_json(run_command(t_.app, "kiv_pdf_count", Bytes{1, 2})), "3");

  // An explicit null n means PDF 0; a negative n fails argument parsing before the command runs.
  struct Case {
    Json args;
    std::string reply;
  } cases[] = {
      {Json::object(), R"({"name":"first.pdf","size":12})"},
      {{{"n", nullptr}}, R"({"name":"first.pdf","size":12})"},
      {{{"n", 1}}, "{\"name\":\"second\xEF\xBF\xBD.pdf\",\"size\":5}"},
      {{{"n", 2}}, "null"},
      {{{"n", 3}}, "null"},
      {{{"n", -1}},
       "<error: invalid args `n` for command `kiv_pdf_opened`: invalid value: integer `-1`, "
       "expected u64>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reply_json(call("kiv_pdf_opened", c.args)), c.reply) << c.args.dump();
  }
}

TEST_F(OpenedCommands, ReadAnswersRangesUpTo32MiB) {
  add("ten.pdf", "0123456789");
  // The file holds 64 MiB of 'x' with a 'y' at index 33554431, the last byte of the first 32 MiB
  // (32 × 1048576 = 33554432).
  std::string big(64 << 20, 'x');
  big[33554431] = 'y';
  add("big.pdf", big);
  fs::create_directories(base_ / "folder.pdf");
  // Numbers: ten.pdf is 0, big.pdf 1, the folder 2 and gone.pdf 3; number 4 does not exist.
  opened_merge(opened_, {(base_ / "folder.pdf").string()});
  const std::string gone = add("gone.pdf", "%PDF-");
  fs::remove(gone);

  struct Case {
    Json args;
    std::string bytes;  // expected bytes, unless error is set
    std::string error;
  } cases[] = {
      {{{"at", 0}, {"len", 100}}, "0123456789", ""},
      {{{"n", 0}, {"at", 3}, {"len", 4}}, "3456", ""},
      {{{"at", 10}, {"len", 5}}, "", ""},
      {{{"at", 50}, {"len", 5}}, "", ""},
      {{{"at", 2}, {"len", 0}}, "", ""},
      {{{"at", 9223372036854775808ULL}, {"len", 1}}, "", "Invalid argument (os error 22)"},
      {{{"n", 2}, {"at", 0}, {"len", 1}}, "", "not found"},
      {{{"n", 3}, {"at", 0}, {"len", 1}}, "", "not found"},
      {{{"n", 4}, {"at", 0}, {"len", 1}}, "", "no file"},
      {{{"len", 1}}, "",
       "invalid args `at` for command `kiv_pdf_read`: command kiv_pdf_read missing required key "
       "at"},
  };
  // Reads at or past the end answer empty bytes, not errors; a folder and a removed file both
  // answer "not found".
  for (const auto& c : cases) {
    const Reply reply = call("kiv_pdf_read", c.args);
    if (c.error.empty()) {
      const Bytes bytes = reply_bytes(reply);
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.bytes) << c.args.dump();
    } else {
      EXPECT_EQ(reply_error(reply), c.error) << c.args.dump();
    }
  }

  const Bytes most = reply_bytes(call("kiv_pdf_read", {{"n", 1}, {"at", 0}, {"len", 100000000}}));
  // A length of 100000000 is cut to exactly 32 MiB, whose last byte is the 'y'.
  ASSERT_EQ(most.size(), 33554432u);
  EXPECT_EQ(most.back(), 'y');
  const Bytes tail = reply_bytes(call("kiv_pdf_read", {{"n", 1}, {"at", 33554431}, {"len", 2}}));
  // Reading from the 'y' gives it and one 'x': the cap counts bytes read, not the file offset.
  EXPECT_EQ(std::string(tail.begin(), tail.end()), "yx");
}

TEST_F(OpenedCommands, ReadOfAPipeSocketOrDeviceAnswersAtOnce) {
  // An opened PDF whose name has come to hold something else.
  test::make_fifo(base_ / "pipe.pdf");
  test::make_socket_file(base_ / "socket.pdf");
  // This fixture starts empty, so the fifo, the socket and /dev/zero get numbers 0, 1 and 2.
  opened_merge(opened_, {(base_ / "pipe.pdf").string(), (base_ / "socket.pdf").string(),
                         "/dev/zero"});
  for (std::uint64_t n = 0; n < 3; ++n) {
    // A fifo opened for reading waits for a writer, so each read is checked to answer without
    // waiting.
    test::expect_no_wait(
        [&] {
          EXPECT_EQ(reply_error(call("kiv_pdf_read", {{"n", n}, {"at", 0}, {"len", 8}})),
                    "not found")
              << n;
        },
        {base_ / "pipe.pdf"});
  }
}

}  // namespace
}  // namespace kiv
