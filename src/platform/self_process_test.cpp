#include "platform/self_process.h"

#include <fcntl.h>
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
  // Descriptors that libraries opened without close-on-exec stay behind.
  EXPECT_EXIT(
      {
        const int leaked = ::open("/dev/null", O_RDONLY);
        const std::string fd = std::to_string(leaked);
        (void)app_restart("/bin/sh",
                          {"sh", "-c", "[ -e /proc/$$/fd/" + fd + " ] && exit 4; exit 3"});
        std::exit(7);
      },
      ::testing::ExitedWithCode(3), "");
  EXPECT_EXIT(exit_now(0), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kiv::platform
