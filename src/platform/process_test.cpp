/*
 * Tests the process functions by looking at running children from outside through /proc, checking
 * their descriptors, working folder and environment. Further tests check reaping, that a child
 * outlives the thread that started it but dies with a killed parent, and that start errors carry
 * the system's errno. The rest cover detached starts, `run_to_end` (streamed output, descriptor 3,
 * its own environment) and the PATH search of `find_program`.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <map>
#include <thread>

#include "platform/os_error.h"
#include "support/model_server.h"
#include "support/temp_dir.h"

namespace kiv::platform {
namespace {

using namespace std::chrono_literals;

TEST(Process, ChildGetsNullStreamsTheWorkingFolderAndNoOtherDescriptors) {
  test::TempDir dir;
  // The space in the folder name checks that the path reaches the child as one piece.
  const auto work = dir / "work folder";
  std::filesystem::create_directories(work);
  // A descriptor without close-on-exec must still stay out of the child.
  const int leaked = ::open("/dev/zero", O_RDONLY);
  ASSERT_GE(leaked, 0);
  // `leaked` stays open while the child is started, so it could only be missing in the child if
  // the spawn closed it.
  auto child = spawn_process("/bin/sleep", {"sleep", "30"}, work.string());
  ::close(leaked);
  ASSERT_TRUE(child) << os_error_text(child.error());

  // Look at the running child from outside, once it runs the program.
  const std::filesystem::path proc = "/proc/" + std::to_string(child->pid());
  // Until exec, the exe link names this test binary, not sleep.
  while (std::filesystem::read_symlink(proc / "exe").filename() != "sleep") {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(std::filesystem::read_symlink(proc / "cwd"), work);
  // Right after exec the dynamic loader still holds the libraries it maps open
  // for a moment; a descriptor that leaked in from us stays for good.
  const auto open_fds = [&proc] {
    std::map<std::string, std::string> fds;
    for (const auto& entry : std::filesystem::directory_iterator(proc / "fd")) {
      // A descriptor the loader closes between listing and reading is gone.
      std::error_code gone;
      const auto target = std::filesystem::read_symlink(entry.path(), gone);
      if (!gone) fds[entry.path().filename().string()] = target.string();
    }
    return fds;
  };
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  auto fds = open_fds();
  // The listing is polled for up to 2 s because the loader's descriptors go away. A leaked
  // descriptor would remain and fail the comparison below.
  while (fds.size() > 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
    fds = open_fds();
  }
  EXPECT_EQ(fds, (std::map<std::string, std::string>{
                     {"0", "/dev/null"}, {"1", "/dev/null"}, {"2", "/dev/null"}}));
  EXPECT_TRUE(child->terminate());
}

TEST(Process, EndedAndKilledChildrenAreReaped) {
  auto sleeper = spawn_process("/bin/sleep", {"sleep", "30"}, "/");
  ASSERT_TRUE(sleeper);
  // `has_ended` answers a SysResult, so this comparison passes only when a value is held and it is
  // false.
  EXPECT_EQ(sleeper->has_ended(), false);
  EXPECT_TRUE(sleeper->terminate());
  EXPECT_TRUE(test::process_gone(sleeper->pid()));
  EXPECT_EQ(sleeper->has_ended(), true);
  // A second terminate of a reaped child succeeds without sending any signal.
  EXPECT_TRUE(sleeper->terminate());

  auto quick = spawn_process("/bin/true", {"true"}, "/");
  ASSERT_TRUE(quick);
  while (!*quick->has_ended()) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(test::process_gone(quick->pid()));
  EXPECT_TRUE(quick->terminate());
}

TEST(Process, ExtraEnvironmentReplacesTheProgramsOwn) {
  ::setenv("KIV_PROCESS_TEST", "inherited", 1);
  // The inherited KIV_PROCESS_TEST is dropped and the extra entries are appended in the order
  // given, which is the order the check below expects.
  auto child = spawn_process("/bin/sleep", {"sleep", "30"}, "/",
                             {"KIV_PROCESS_TEST=given", "KIV_PROCESS_NEW=new"});
  ::unsetenv("KIV_PROCESS_TEST");
  ASSERT_TRUE(child) << os_error_text(child.error());
  const std::filesystem::path exe = "/proc/" + std::to_string(child->pid()) + "/exe";
  while (std::filesystem::read_symlink(exe).filename() != "sleep") std::this_thread::sleep_for(5ms);
  std::vector<std::string> ours;
  for (const std::string& entry : test::proc_entries(child->pid(), "environ")) {
    if (entry.starts_with("KIV_PROCESS_")) ours.push_back(entry);
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"KIV_PROCESS_TEST=given", "KIV_PROCESS_NEW=new"}));
  EXPECT_TRUE(child->terminate());
}

TEST(Process, ChildOutlivesTheThreadThatStartedIt) {
  // Threads of the blocking pool come and go; a child must not go with them.
  SysResult<ChildProcess> child = std::unexpected(0);
  // The starting thread ends at join, so a death signal tied to that thread would kill the child
  // within the wait below.
  std::thread([&child] { child = spawn_process("/bin/sleep", {"sleep", "30"}, "/"); }).join();
  ASSERT_TRUE(child);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(child->has_ended(), false);
  EXPECT_TRUE(child->terminate());
}

TEST(Process, ChildEndsWhenTheProgramIsKilled) {
  test::TempDir dir;
  const auto pid_file = dir / "child.pid";
  auto parent = spawn_process(KIV_BINARY_DIR "/tests/process_parent",
                              {"process_parent", pid_file.string()}, "/");
  ASSERT_TRUE(parent) << os_error_text(parent.error());
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!std::filesystem::exists(pid_file) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  pid_t grandchild = -1;
  // If the pid file never appeared, `grandchild` stays -1 and the assertion below fails.
  std::ifstream(pid_file) >> grandchild;
  ASSERT_GT(grandchild, 0);
  EXPECT_FALSE(test::process_ended(grandchild));

  // After SIGKILL only the kernel can end the grandchild, through its death signal.
  ASSERT_TRUE(parent->terminate());  // SIGKILL: no code of the parent runs
  while (!test::process_ended(grandchild) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(test::process_ended(grandchild)) << "the child outlived its killed parent";
  // Kills a surviving grandchild so that a failed test leaves no process behind.
  if (!test::process_ended(grandchild)) ::kill(grandchild, SIGKILL);
}

TEST(Process, StartFailuresAnswerTheSystemsError) {
  test::TempDir dir;
  test::write_file(dir / "not-executable", "#!/bin/sh\n");
  struct Case {
    const char* name;
    std::string program;
    std::string folder;
    int error;
  };
  // In the third case the program exists, and the ENOENT comes from chdir, reported back through
  // the report pipe.
  const Case cases[] = {
      {"no program", (dir / "missing").string(), "/", ENOENT},
      {"not executable", (dir / "not-executable").string(), "/", EACCES},
      {"no working folder", "/bin/true", (dir / "missing").string(), ENOENT},
  };
  for (const Case& c : cases) {
    auto child = spawn_process(c.program, {c.program}, c.folder);
    ASSERT_FALSE(child) << c.name;
    EXPECT_EQ(child.error(), c.error) << c.name;
  }
}

TEST(Process, DetachedStarts) {
  test::TempDir dir;
  const auto out = dir / "out.txt";
  // Inside the script, $1 is "a b", $2 is empty and $3 is the output path. Writing to ".part" and
  // then moving it makes the file appear only once it is complete, so the expected text is "a b|".
  ASSERT_TRUE(start_detached("sh", {"sh", "-c", "printf '%s|%s' \"$1\" \"$2\" > \"$3.part\"; mv \"$3.part\" \"$3\"",
                                    "sh", "a b", "", out.string()}));
  // Waits at most 200 × 25 ms, which is 5 s.
  for (int i = 0; i < 200 && !std::filesystem::exists(out); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_EQ(test::read_file(out), "a b|");

  // A name holding "/" is not searched for in PATH, so the missing file answers ENOENT, which is
  // error 2.
  const auto missing = start_detached((dir / "no-such-program").string(), {"x"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(os_error_text(missing.error()), "No such file or directory (os error 2)");
  // An empty argument list is rejected with EINVAL before any spawn.
  EXPECT_FALSE(start_detached("sh", {}));
}

TEST(Process, RunToEndReadsBothStreamsAsTheyArrive) {
  ::setenv("KIV_RUN_TEST", "inherited", 1);
  std::vector<std::pair<OutputStream, std::string>> pieces;
  std::chrono::steady_clock::time_point first_piece;
  const auto started = std::chrono::steady_clock::now();
  // The given variable replaces the inherited one, and `pwd` prints "/" because `run_to_end`
  // starts the program in the root folder. The 0.5 s pause separates the first output from the
  // end.
  const auto finished =
      run_to_end("sh",
                 {"sh", "-c",
                  "printf 'first|%s|%s' \"$KIV_RUN_TEST\" \"$(pwd)\"; echo oops >&2; sleep 0.5; "
                  "head -c 100000 /dev/zero | tr '\\0' x; exit 3"},
                 {{"KIV_RUN_TEST=given"}}, [&](OutputStream stream, std::string_view piece) {
                   if (pieces.empty()) first_piece = std::chrono::steady_clock::now();
                   pieces.emplace_back(stream, std::string(piece));
                 });
  ::unsetenv("KIV_RUN_TEST");
  const auto ended = std::chrono::steady_clock::now();
  ASSERT_TRUE(finished) << os_error_text(finished.error());
  EXPECT_EQ(finished->exit_status, 3);
  // About 100012 bytes stay below the trimming point of 2 × 64 KiB (131072 bytes), so all the
  // output is kept.
  EXPECT_EQ(finished->output, "first|given|/" + std::string(100000, 'x'));
  EXPECT_EQ(finished->error_output, "oops\n");
  // The first words came while the program still ran, before its pause.
  ASSERT_FALSE(pieces.empty());
  // The first piece must arrive at least 300 ms before the end. That is possible only if output is
  // read every 50 ms while the program pauses, not only after it ends.
  EXPECT_LT(first_piece - started, ended - started - 300ms);
  std::string output;
  for (const auto& [stream, piece] : pieces) {
    if (stream == OutputStream::kOutput) output += piece;
  }
  EXPECT_EQ(output, finished->output);

  // The name has no "/", so it is searched for in PATH and the failure is ENOENT.
  const auto missing = run_to_end("kiv-no-such-program", {"kiv-no-such-program"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ENOENT);
}

TEST(Process, RunToEndHandsOverOneDescriptorAsDescriptorThree) {
  test::TempDir dir;
  test::write_file(dir / "held", "");
  // O_CLOEXEC is set on purpose: the copy made onto descriptor 3 loses that flag, so the file
  // still reaches the program.
  const int held = ::open((dir / "held").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // Descriptor 3 is the given file, and nothing else comes along
  // (`readlink` is a program of its own: $$ is the shell).
  const auto ran = run_to_end(
      "/bin/sh", {"sh", "-c", "readlink /proc/$$/fd/3; [ -e /proc/$$/fd/4 ] && echo more; :"}, {},
      {}, held);
  ::close(held);
  ASSERT_TRUE(ran) << os_error_text(ran.error());
  EXPECT_EQ(ran->output, (dir / "held").string() + "\n");
}

TEST(Process, RunToEndCanGiveAnEnvironmentOfItsOwn) {
  ::setenv("KIV_RUN_TEST", "inherited", 1);
  // The program is still looked up in this program's PATH.
  const auto finished = run_to_end("env", {"env"}, {{"KIV_GIVEN=given"}, false});
  ::unsetenv("KIV_RUN_TEST");
  ASSERT_TRUE(finished) << os_error_text(finished.error());
  // With `inherit` false, `env` prints only the one given variable.
  EXPECT_EQ(finished->output, "KIV_GIVEN=given\n");
}

TEST(Process, FindProgramLooksInPath) {
  test::TempDir dir;
  test::write_file(dir / "tool", "#!/bin/sh\n");
  test::write_file(dir / "plain", "");
  std::filesystem::permissions(dir / "tool", std::filesystem::perms::owner_all);
  std::filesystem::create_directory(dir / "folder");
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", ("/nowhere::" + dir.str()).c_str(), 1);
  EXPECT_EQ(find_program("tool"), (dir / "tool").string());
  EXPECT_EQ(find_program("plain"), std::nullopt);
  // A directory fails the regular-file check even though it can be searched.
  EXPECT_EQ(find_program("folder"), std::nullopt);
  EXPECT_EQ(find_program("sh"), std::nullopt);
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_NE(find_program("sh"), std::nullopt);
  EXPECT_EQ(find_program((dir / "tool").string()), (dir / "tool").string());
  EXPECT_EQ(find_program((dir / "plain").string()), std::nullopt);
  // An empty name finds nothing, whatever PATH holds.
  EXPECT_EQ(find_program(""), std::nullopt);
}

}  // namespace
}  // namespace kiv::platform
