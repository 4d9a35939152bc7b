#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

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
  const auto work = dir / "work folder";
  std::filesystem::create_directories(work);
  // A descriptor without close-on-exec must still stay out of the child.
  const int leaked = ::open("/dev/zero", O_RDONLY);
  ASSERT_GE(leaked, 0);
  auto child = spawn_process("/bin/sleep", {"sleep", "30"}, work.string());
  ::close(leaked);
  ASSERT_TRUE(child) << os_error_text(child.error());

  // Look at the running child from outside, once it runs the program.
  const std::filesystem::path proc = "/proc/" + std::to_string(child->pid());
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
  EXPECT_EQ(sleeper->has_ended(), false);
  EXPECT_TRUE(sleeper->terminate());
  EXPECT_TRUE(test::process_gone(sleeper->pid()));
  EXPECT_EQ(sleeper->has_ended(), true);
  EXPECT_TRUE(sleeper->terminate());

  auto quick = spawn_process("/bin/true", {"true"}, "/");
  ASSERT_TRUE(quick);
  while (!*quick->has_ended()) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(test::process_gone(quick->pid()));
  EXPECT_TRUE(quick->terminate());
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

}  // namespace
}  // namespace kiv::platform
