/*
 * Exercises the kiv_ifc_split command through a TestApp: a successful split and its JSON reply,
 * the clearing of an earlier output folder, refusals of bad paths and models, and runs under
 * memory limits. The fixture takes the app's root once per test and passes the path as Json, so a
 * non-string argument reaches the command's own argument check. split_under_limit spawns a runner
 * binary and reads the one line it prints, so the memory limit applies to the child and never to
 * the test process.
 */
#include "ifcsplit/split_command.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "support/test_app.h"

// The spawned runner gets this process's environment through posix_spawn.
extern char** environ;

namespace kiv {
namespace {

namespace fs = std::filesystem;
using test::reply_error;
using test::reply_json;
using test::run_command;

// One storey that holds one wall through a containment relation; its name carries an escape and
// double quotes, which shape both the piece's file name and the JSON escaping in the reply.
const std::string kModel =
    "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n"
    "#1=IFCBUILDINGSTOREY('g',$,'Level \\X2\\00DF\\X0\\ \"1\"');\n#2=IFCWALL('w',$);\n"
    "#3=IFCRELCONTAINEDINSPATIALSTRUCTURE('c',$,$,$,(#2),#1);\nENDSEC;\nEND-ISO-10303-21;\n";

class SplitCommand : public ::testing::Test {
 protected:
  // Each test writes its models under this root, and paths sent to the command are relative to it.
  void SetUp() override { root_ = t_.root(); }
  // Taking Json rather than a string lets the refusal table send the integer 42.
  Reply split(Json path) { return run_command(t_.app, "kiv_ifc_split", Json{{"path", path}}); }

  test::TestApp t_;
  fs::path root_;
};

// A backslash in the page's path and an upper-case ".IFC" ending are both accepted; the reply's
// "dir" keeps the path as written plus ".floors", and "bytes" must equal the piece's size on disk.
TEST_F(SplitCommand, SplitsAndAnswersThePieces) {
  test::write_file(root_ / "sub/House.IFC", kModel);
  const std::string reply = reply_json(split("sub\\House.IFC"));
  const auto size = fs::file_size(root_ / "sub/House.IFC.floors/01-Level-\u00DF--1.ifc");
  EXPECT_EQ(reply,
            "{\"dir\":\"sub\\\\House.IFC.floors\",\"pieces\":[{\"file\":\"01-Level-\u00DF--1.ifc\","
            "\"name\":\"Level \u00DF \\\"1\\\"\",\"elements\":1,\"bytes\":" +
                std::to_string(size) + "}]}");
}

// Before the new split, only plain files directly in the output folder go: "old.ifc" disappears,
// the piece name is rewritten, and the subfolder, its file and the symlink stay.
TEST_F(SplitCommand, ClearsFilesOfAnEarlierSplitOnly) {
  test::write_file(root_ / "m.ifc", kModel);
  const fs::path out = root_ / "m.ifc.floors";
  test::write_file(out / "old.ifc", "old");
  test::write_file(out / "01-Level-\u00DF--1.ifc", "replaced");
  test::write_file(out / "keep/inner.ifc", "inner");
  // The link's target lies outside the root, so an unchanged "outside.txt" shows that the link was
  // not followed.
  test::write_file(t_.dir / "outside.txt", "outside");
  fs::create_symlink(t_.dir / "outside.txt", out / "link");
  ASSERT_NE(reply_json(split("m.ifc")).find("\"pieces\":[{"), std::string::npos);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(out)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"01-Level-\u00DF--1.ifc", "keep", "link"}));
  EXPECT_EQ(test::read_file(out / "keep/inner.ifc"), "inner");
  EXPECT_EQ(test::read_file(t_.dir / "outside.txt"), "outside");
}

// Each case maps a path to the expected error text, or "<ok>" when the command answers JSON; the
// checks after the loop show that refused paths leave no output folder behind.
TEST_F(SplitCommand, Refusals) {
  test::write_file(root_ / "m.ifc", kModel);
  test::write_file(root_ / "plain.ifc", "hello\nDATA;\n");
  test::write_file(root_ / "empty.ifc", "ISO-10303-21;\nDATA;\n#1=IFCWALL();\n");
  fs::create_directories(root_ / "folder.ifc");
  // The name is expected to be refused as "bad path" even though the file exists.
  const std::string long_name = std::string(150, 'a') + ".ifc";  // 154 bytes
  test::write_file(root_ / long_name, kModel);
  const struct {
    Json path;
    std::string expected;
  } cases[] = {
      {"m.ifcx", "not an IFC file"},
      {"m", "not an IFC file"},
      {"ifc", "not an IFC file"},
      {".ifc", "bad path"},
      {"../m.ifc", "bad path"},
      {"missing.ifc", "not found"},
      {"nofolder/m.ifc", "not found"},
      {"folder.ifc", "not found"},
      {long_name, "bad path"},
      {"plain.ifc", "not an IFC file"},
      {"empty.ifc", "<ok>"},
      {42,
       "invalid args `path` for command `kiv_ifc_split`: invalid type: integer `42`, expected a "
       "string"},
  };
  for (const auto& c : cases) {
    const Reply reply = split(c.path);
    // Any successful reply counts as "<ok>", so "empty.ifc" passes without its reply text being
    // compared here.
    const std::string got = std::holds_alternative<JsonReply>(reply) ? "<ok>" : reply_error(reply);
    EXPECT_EQ(got, c.expected) << c.path.dump();
  }
  // Neither a missing model nor a wrong ending creates an output folder.
  EXPECT_FALSE(fs::exists(root_ / "missing.ifc.floors"));
  EXPECT_FALSE(fs::exists(root_ / "m.ifcx.floors"));
  // "empty.ifc" has the ISO-10303-21 start and a DATA line but no storey, so the split succeeds
  // with an empty folder.
  EXPECT_TRUE(fs::is_directory(root_ / "empty.ifc.floors"));
  EXPECT_TRUE(fs::is_empty(root_ / "empty.ifc.floors"));
  // Splitting the same model again answers an empty pieces list with the folder name.
  EXPECT_EQ(reply_json(split("empty.ifc")), "{\"dir\":\"empty.ifc.floors\",\"pieces\":[]}");
}

// Runs the split under a memory limit in a process of its own (the limit
// holds for the whole process) and answers the line it printed.
std::string split_under_limit(const std::string& model, std::size_t extra_kib) {
  // KIV_BINARY_DIR is a build-time macro that points at the build tree holding the runner.
  std::string runner = KIV_BINARY_DIR "/tests/ifcsplit_oom_runner";
  std::string path = model;
  std::string extra = std::to_string(extra_kib);
  int out[2];
  if (::pipe(out) != 0) return "<no pipe>";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the pipe's write end, and its copy of the read end is
  // closed.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  // The runner gets the model path and the extra memory in KiB as its two arguments.
  char* argv[] = {runner.data(), path.data(), extra.data(), nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, runner.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string line;
  char buffer[256];
  // The whole output is read before waitpid, so a child writing more than the pipe holds cannot
  // block.
  for (ssize_t n; spawned == 0 && (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
    line.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  if (spawned != 0) return "<not started>";
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Only one trailing line feed is removed, so the runner's "ok\n" compares as "ok".
  if (!line.empty() && line.back() == '\n') line.pop_back();
  // A child killed by a signal returns whatever it printed plus the signal number, which the
  // caller's assertion then shows.
  if (!WIFEXITED(status))
    return line + " <ended by signal " + std::to_string(WTERMSIG(status)) + ">";
  return line;
}

TEST(SplitCommandMemory, RunningOutEndsTheCommandWithAnErrorAndTheNextOneWorks) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's allocator ends the process when memory runs out";
#endif
  // Storeys of walls, each wall with a placement and a property relation.
  std::string model = "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n#1=IFCOWNERHISTORY();\n";
  // Ids start at 10, so the first storey is #11 and every later entity takes the next id.
  unsigned long id = 10;
  const auto ref = [](unsigned long n) { return "#" + std::to_string(n); };
  // There are 40 storeys of 2000 walls, each wall with a point and a property relation, plus one
  // storey and one containment per storey: 240080 entities besides #1.
  for (int storey = 0; storey < 40; ++storey) {
    const unsigned long s = ++id;
    model += ref(s) + "=IFCBUILDINGSTOREY('g',#1,'L" + std::to_string(storey) + "');\n";
    std::string walls;
    for (int i = 0; i < 2000; ++i) {
      const unsigned long place = ++id;
      const unsigned long wall = ++id;
      model += ref(place) + "=IFCCARTESIANPOINT((1.,2.,3.));\n" + ref(wall) +
               "=IFCWALL('w',#1,$,$,$," + ref(place) + ");\n" + ref(++id) +
               "=IFCRELDEFINESBYPROPERTIES('p',#1,$,$,(" + ref(wall) + "),#1);\n";
      // The comma goes before every wall but the first, which gives the list inside the
      // containment relation.
      walls += (i ? "," : "") + ref(wall);
    }
    model += ref(++id) + "=IFCRELCONTAINEDINSPATIALSTRUCTURE('c',#1,$,$,(" + walls + ")," + ref(s) +
             ");\n";
  }
  test::TempDir dir;
  test::write_file(dir / "m.ifc", model + "ENDSEC;\nEND-ISO-10303-21;\n");
  // From limits that the table pass cannot live with to ones where the split
  // runs whole; in between the split's own tables, the copy workers' threads
  // and their buffers run out one after the other.
  int failed = 0;
  int succeeded = 0;
  // The limit runs from 1024 KiB in 2048 KiB steps: 1024, 3072, up to 48128, 24 runs in all.
  for (std::size_t extra = 1024; extra <= 48 * 1024; extra += 2048) {
    const std::string line = split_under_limit((dir / "m.ifc").string(), extra);
    ASSERT_TRUE(line == "ok" || line == "out of memory") << extra << " KiB: " << line;
    // Each run must end cleanly one way or the other, and both outcomes must appear somewhere in
    // the range.
    ++(line == "ok" ? succeeded : failed);
  }
  EXPECT_GT(failed, 0);
  EXPECT_GT(succeeded, 0);
}

}  // namespace
}  // namespace kiv
