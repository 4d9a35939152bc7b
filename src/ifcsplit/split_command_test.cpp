#include "ifcsplit/split_command.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "support/test_app.h"

extern char** environ;

namespace kiv {
namespace {

namespace fs = std::filesystem;
using test::reply_error;
using test::reply_json;
using test::run_command;

const std::string kModel =
    "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n"
    "#1=IFCBUILDINGSTOREY('g',$,'Level \\X2\\00DF\\X0\\ \"1\"');\n#2=IFCWALL('w',$);\n"
    "#3=IFCRELCONTAINEDINSPATIALSTRUCTURE('c',$,$,$,(#2),#1);\nENDSEC;\nEND-ISO-10303-21;\n";

class SplitCommand : public ::testing::Test {
 protected:
  void SetUp() override { root_ = t_.root(); }
  Reply split(Json path) { return run_command(t_.app, "kiv_ifc_split", Json{{"path", path}}); }

  test::TestApp t_;
  fs::path root_;
};

TEST_F(SplitCommand, SplitsAndAnswersThePieces) {
  test::write_file(root_ / "sub/House.IFC", kModel);
  const std::string reply = reply_json(split("sub\\House.IFC"));
  const auto size = fs::file_size(root_ / "sub/House.IFC.floors/01-Level-\u00DF--1.ifc");
  EXPECT_EQ(reply,
            "{\"dir\":\"sub\\\\House.IFC.floors\",\"pieces\":[{\"file\":\"01-Level-\u00DF--1.ifc\","
            "\"name\":\"Level \u00DF \\\"1\\\"\",\"elements\":1,\"bytes\":" +
                std::to_string(size) + "}]}");
}

TEST_F(SplitCommand, ClearsFilesOfAnEarlierSplitOnly) {
  test::write_file(root_ / "m.ifc", kModel);
  const fs::path out = root_ / "m.ifc.floors";
  test::write_file(out / "old.ifc", "old");
  test::write_file(out / "01-Level-\u00DF--1.ifc", "replaced");
  test::write_file(out / "keep/inner.ifc", "inner");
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

TEST_F(SplitCommand, Refusals) {
  test::write_file(root_ / "m.ifc", kModel);
  test::write_file(root_ / "plain.ifc", "hello\nDATA;\n");
  test::write_file(root_ / "empty.ifc", "ISO-10303-21;\nDATA;\n#1=IFCWALL();\n");
  fs::create_directories(root_ / "folder.ifc");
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
    const std::string got = std::holds_alternative<JsonReply>(reply) ? "<ok>" : reply_error(reply);
    EXPECT_EQ(got, c.expected) << c.path.dump();
  }
  EXPECT_FALSE(fs::exists(root_ / "missing.ifc.floors"));
  EXPECT_FALSE(fs::exists(root_ / "m.ifcx.floors"));
  EXPECT_TRUE(fs::is_directory(root_ / "empty.ifc.floors"));
  EXPECT_TRUE(fs::is_empty(root_ / "empty.ifc.floors"));
  EXPECT_EQ(reply_json(split("empty.ifc")), "{\"dir\":\"empty.ifc.floors\",\"pieces\":[]}");
}

TEST(SplitCommandMemory, RunningOutEndsTheCommandWithAnErrorAndTheNextOneWorks) {
  // In a process of its own, since the limit holds for the whole process.
  std::string runner = KIV_BINARY_DIR "/tests/ifcsplit_oom_runner";
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char* argv[] = {runner.data(), nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, runner.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ASSERT_EQ(spawned, 0);
  std::string report;
  char buffer[256];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) report.append(buffer, n);
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "status " << status << ": " << report;
  // Failures both while the table is read and later in the split.
  int table = 0;
  int split = 0;
  ASSERT_EQ(std::sscanf(report.c_str(), "table %d split %d", &table, &split), 2) << report;
  EXPECT_GT(table, 0) << report;
  EXPECT_GT(split, 0) << report;
}

}  // namespace
}  // namespace kiv
