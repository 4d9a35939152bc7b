/*
 * Drives the documents-folder commands end to end through run_command on a test app, checking the
 * exact reply text, bytes or failure the page would get. Each test first builds files, folders,
 * links or special files under the app's root, then calls a command by name and compares the
 * result. Listing covers which entries appear, their times and odd names. Reading covers range
 * clamping, the 32 MiB cap and non-regular files. The rest cover deletion, the root, file-manager
 * calls and exact command-name matching.
 */
#include "pdffile/documents_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <fstream>
#include <map>

#include "support/pipes_and_sockets.h"
#include "support/test_app.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using test::reply_bytes;
using test::reply_error;
using test::reply_json;
using test::run_command;

// Each test gets a fresh TestApp; root_ caches its root so paths can be built before any command
// runs.
class DocumentsCommands : public ::testing::Test {
 protected:
  void SetUp() override { root_ = t_.root(); }
  Reply call(const char* name, Json args) { return run_command(t_.app, name, std::move(args)); }
  std::string bytes_text(const Reply& r) {
    auto bytes = reply_bytes(r);
    return std::string(bytes.begin(), bytes.end());
  }

  test::TestApp t_;
  fs::path root_;
};

// Sets access and modification time alike; lutimes does not follow a final symbolic link, and
// negative seconds lie before the epoch.
void set_mtime(const fs::path& path, long seconds, long micros = 0) {
  const struct timeval times[2] = {{seconds, micros}, {seconds, micros}};
  ASSERT_EQ(::lutimes(path.c_str(), times), 0);
}

TEST_F(DocumentsCommands, ListShowsNamesKindsSizesAndTimes) {
  test::write_file(root_ / "sub/a.txt", "12345");
  fs::create_directories(root_ / "sub/a.b");
  test::write_file(root_ / "sub/.hidden", "x");
  test::write_file(root_ / "sub/plan.pdf.part", "xy");
  test::write_file(root_ / "sub/old", "");
  fs::create_symlink(root_ / "sub/a.txt", root_ / "sub/link");
  set_mtime(root_ / "sub/a.txt", 1700000000, 123999);
  set_mtime(root_ / "sub/a.b", 0, 0);
  set_mtime(root_ / "sub/plan.pdf.part", 1, 500);
  set_mtime(root_ / "sub/old", -86400);

  auto listed = Json::parse(reply_json(call("kiv_list", {{"dir", "sub"}})));
  std::map<std::string, std::string> by_name;
  for (const auto& entry : listed) by_name[entry["name"]] = entry.dump();
  // Four of the six entries appear: the dot-file .hidden and the symbolic link are left out.
  EXPECT_EQ(by_name.size(), 4u);
  // at is in milliseconds: 1700000000 s plus 123999 µs gives 1700000000123, with the
  // sub-millisecond part dropped.
  EXPECT_EQ(by_name["a.txt"], R"({"name":"a.txt","dir":false,"size":5,"at":1700000000123})");
  EXPECT_EQ(by_name["a.b"].substr(0, 31), R"({"name":"a.b","dir":true,"size")");
  EXPECT_TRUE(by_name["a.b"].ends_with(R"("at":0})"));
  EXPECT_EQ(by_name["plan.pdf.part"], R"({"name":"plan.pdf.part","dir":false,"size":2,"at":1000})");
  // A time one day before the epoch is answered as 0.
  EXPECT_EQ(by_name["old"], R"({"name":"old","dir":false,"size":0,"at":0})");
}

TEST_F(DocumentsCommands, ListEdgeCases) {
  test::write_file(root_ / "top.txt", "x");
  fs::create_directories(root_ / "empty");
  // An empty dir lists the root itself, although safe_rel_path on its own refuses an empty path.
  EXPECT_NE(reply_json(call("kiv_list", {{"dir", ""}})).find("top.txt"), std::string::npos);
  EXPECT_EQ(reply_json(call("kiv_list", {{"dir", "empty"}})), "[]");
  // A missing folder lists as empty, but a file named as a folder fails with the system's text.
  EXPECT_EQ(reply_json(call("kiv_list", {{"dir", "missing"}})), "[]");
  EXPECT_EQ(reply_error(call("kiv_list", {{"dir", "top.txt"}})), "Not a directory (os error 20)");
  EXPECT_EQ(reply_error(call("kiv_list", {{"dir", "../x"}})), "bad path");
  // A folder link leading out of the root is refused; the one made below, pointing inside it, is
  // followed.
  fs::create_directory_symlink(t_.dir / "home", root_ / "away");
  EXPECT_EQ(reply_error(call("kiv_list", {{"dir", "away"}})), "bad path");
  fs::create_directory_symlink(root_ / "empty", root_ / "near");
  EXPECT_EQ(reply_json(call("kiv_list", {{"dir", "near"}})), "[]");
  EXPECT_EQ(reply_error(call("kiv_list", {{"dir", nullptr}})),
            "invalid args `dir` for command `kiv_list`: invalid type: null, expected a string");
  EXPECT_EQ(reply_error(run_command(t_.app, "kiv_list", Bytes{1})),
            "invalid args `dir` for command `kiv_list`: command kiv_list expected a value for key "
            "dir but the IPC call used a bytes payload");
}

TEST_F(DocumentsCommands, ListGivesInvalidNamesWithReplacement) {
  test::write_file(root_ / "bad\xff.txt", "x");
  // The 0xFF byte comes back as U+FFFD (EF BF BD); the 21 bytes run from the opening bracket to
  // the name's closing quote.
  EXPECT_EQ(reply_json(call("kiv_list", {{"dir", ""}})).substr(0, 21), "[{\"name\":\"bad\xef\xbf\xbd.txt\"");
}

TEST_F(DocumentsCommands, ReadRanges) {
  test::write_file(root_ / "ten", "0123456789");
  struct Case {
    std::uint64_t at, len;
    std::string expected;
  } cases[] = {{0, 100, "0123456789"}, {10, 5, ""}, {50, 5, ""}, {0, 0, ""}, {3, 4, "3456"}, {9, 9, "9"}};
  for (const auto& c : cases) {
    EXPECT_EQ(bytes_text(call("kiv_read", {{"path", "ten"}, {"at", c.at}, {"len", c.len}})), c.expected)
        << c.at << "+" << c.len;
  }
  // Nothing is available at 2^63, yet positioning still runs before the read, so the system's text
  // is answered instead of an empty buffer.
  EXPECT_EQ(reply_error(call("kiv_read", {{"path", "ten"}, {"at", std::uint64_t{1} << 63}, {"len", 1}})),
            "Invalid argument (os error 22)");
  EXPECT_EQ(reply_error(call("kiv_read", {{"path", "ten"}, {"len", 1}})),
            "invalid args `at` for command `kiv_read`: command kiv_read missing required key at");
}

TEST_F(DocumentsCommands, ReadStopsAt32MiB) {
  {
    std::ofstream big(root_ / "big", std::ios::binary);
    big.seekp((64 << 20) - 1);
    big.put('z');
  }
  auto bytes = reply_bytes(call("kiv_read", {{"path", "big"}, {"at", 0}, {"len", 100000000}}));
  // 33554432 is kMaxReadBytes: the request for 100000000 bytes is cut to 32 MiB.
  EXPECT_EQ(bytes.size(), 33554432u);
  bytes = reply_bytes(call("kiv_read", {{"path", "big"}, {"at", (64 << 20) - 1}, {"len", 100000000}}));
  EXPECT_EQ(bytes, Bytes{'z'});
}

TEST_F(DocumentsCommands, ReadNotFound) {
  fs::create_directories(root_ / "folder");
  // A folder opens but fails the is_dir check, a missing file fails to open, and a missing parent
  // folder fails while the path is resolved.
  for (const char* path : {"folder", "missing", "nodir/file"}) {
    EXPECT_EQ(reply_error(call("kiv_read", {{"path", path}, {"at", 0}, {"len", 1}})), "not found") << path;
  }
}

TEST_F(DocumentsCommands, ReadOfAPipeOrSocketAnswersAtOnce) {
  test::make_fifo(root_ / "pipe");
  test::make_socket_file(root_ / "socket");
  for (const char* path : {"pipe", "socket"}) {
    test::expect_no_wait(
        [&] {
          EXPECT_EQ(reply_error(call("kiv_read", {{"path", path}, {"at", 0}, {"len", 1}})),
                    "not found")
              << path;
        },
        {root_ / "pipe"});
  }
}

TEST_F(DocumentsCommands, Delete) {
  test::write_file(root_ / "full/inner", "x");
  fs::create_directories(root_ / "empty");
  test::write_file(root_ / "ro.txt", "x");
  // Read-only for the owner, yet deletion succeeds: removing the entry depends on the folder's
  // permissions.
  fs::permissions(root_ / "ro.txt", fs::perms::owner_read);
  EXPECT_EQ(reply_json(call("kiv_delete", {{"path", "gone.txt"}})), "null");
  EXPECT_EQ(reply_error(call("kiv_delete", {{"path", "nodir/gone.txt"}})), "not found");
  // A non-empty folder fails with the system's text, and its content stays in place.
  EXPECT_EQ(reply_error(call("kiv_delete", {{"path", "full"}})), "Directory not empty (os error 39)");
  EXPECT_TRUE(fs::exists(root_ / "full/inner"));
  EXPECT_EQ(reply_json(call("kiv_delete", {{"path", "empty"}})), "null");
  EXPECT_FALSE(fs::exists(root_ / "empty"));
  EXPECT_EQ(reply_json(call("kiv_delete", {{"path", "ro.txt"}})), "null");
  EXPECT_FALSE(fs::exists(root_ / "ro.txt"));
  EXPECT_EQ(reply_error(run_command(t_.app, "kiv_delete", Json::array({"ro.txt"}))),
            "invalid args `path` for command `kiv_delete`: command kiv_delete missing required key path");
}

TEST_F(DocumentsCommands, FolderAndShow) {
  // kiv_folder reads no arguments, so an object and a bytes payload both answer the root as a JSON
  // string.
  EXPECT_EQ(reply_json(call("kiv_folder", Json::object())), Json(root_.string()).dump());
  EXPECT_EQ(reply_json(run_command(t_.app, "kiv_folder", Bytes{1, 2})), Json(root_.string()).dump());

  test::write_file(root_ / "a/b.txt", "x");
  // The empty path shows the root, a folder opens as a folder and a file as an item; the file
  // manager records each in order.
  EXPECT_EQ(reply_json(call("kiv_show", {{"path", ""}})), "null");
  EXPECT_EQ(reply_json(call("kiv_show", {{"path", "a"}})), "null");
  EXPECT_EQ(reply_json(call("kiv_show", {{"path", "a/b.txt"}})), "null");
  // A missing file in an existing folder gives "path doesn't exist", while a missing folder fails
  // earlier with "not found".
  EXPECT_EQ(reply_error(call("kiv_show", {{"path", "a/missing.txt"}})), "path doesn't exist");
  EXPECT_EQ(reply_error(call("kiv_show", {{"path", "x/b.txt"}})), "not found");
  EXPECT_EQ(t_.file_manager.calls(),
            (std::vector<std::string>{"folder " + root_.string(), "folder " + (root_ / "a").string(),
                                      "item " + (root_ / "a/b.txt").string()}));
}

TEST(CommandTable, NamesMatchExactly) {
  test::TestApp t;
  // Names match exactly, so a case change, a missing letter, spaces or a plugin-style name all go
  // unhandled.
  for (const char* name : {"KIV_LIST", "kiv_lis", "kiv_list ", " kiv_list", "plugin:x|y"}) {
    EXPECT_EQ(reply_error(run_command(t.app, name, Json{{"dir", ""}})), "<not handled>") << name;
  }
}

}  // namespace
}  // namespace kiv
