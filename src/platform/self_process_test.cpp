#include "platform/self_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/os_error.h"
#include "support/temp_dir.h"

namespace kiv::platform {
namespace {

namespace fs = std::filesystem;

TEST(SelfProcess, ArgumentsAndRestart) {
  const auto args = own_arguments();
  ASSERT_FALSE(args.empty());
  EXPECT_EQ(fs::path(args[0]).filename(), "platform_tests");
  // The new image is this test program again, asked to run no test: it ends
  // with status 0, which only happens when the restart took place.
  EXPECT_EXIT(
      {
        (void)app_restart("", {args[0], "--gtest_filter=NoSuchTest.Anywhere"});
        std::exit(7);
      },
      ::testing::ExitedWithCode(0), "");
  // A named program file takes the place of this one, with no signal
  // blocked even when the restarting thread blocked them all.
  EXPECT_EXIT(
      {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, nullptr);
        (void)app_restart("/bin/sh", {"sh", "-c", "grep -q '^SigBlk:[[:space:]]*0*$' /proc/self/status && exit 3"});
        std::exit(7);
      },
      ::testing::ExitedWithCode(3), "");
  EXPECT_EXIT(exit_now(0), ::testing::ExitedWithCode(0), "");
}

TEST(SelfProcess, DetachedStarts) {
  test::TempDir dir;
  const auto out = dir / "out.txt";
  ASSERT_TRUE(start_detached("sh", {"sh", "-c", "printf '%s|%s' \"$1\" \"$2\" > \"$3.part\"; mv \"$3.part\" \"$3\"",
                                    "sh", "a b", "", out.string()}));
  for (int i = 0; i < 200 && !fs::exists(out); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_EQ(test::read_file(out), "a b|");

  const auto missing = start_detached((dir / "no-such-program").string(), {"x"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(os_error_text(missing.error()), "No such file or directory (os error 2)");
  EXPECT_FALSE(start_detached("sh", {}));
}

}  // namespace
}  // namespace kiv::platform
