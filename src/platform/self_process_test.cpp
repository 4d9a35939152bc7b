#include "platform/self_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/os_error.h"
#include "support/temp_dir.h"

namespace kiv::platform {
namespace {

namespace fs = std::filesystem;

// A child that waits until it is killed, or 10 s. Should it outlive the
// test, it holds none of the test's pipes.
pid_t paused_child() {
  const pid_t child = ::fork();
  if (child == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::dup2(null, fd);
    ::close_range(STDERR_FILENO + 1, ~0U, 0);
    ::alarm(10);
    ::pause();
    ::_exit(0);
  }
  return child;
}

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
  // Descriptors that libraries opened without close-on-exec stay behind,
  // the first one after the standard three among them.
  EXPECT_EXIT(
      {
        const int leaked = ::open("/dev/null", O_RDONLY);
        ::dup2(leaked, STDERR_FILENO + 1);
        const std::string fd = std::to_string(leaked);
        (void)app_restart("/bin/sh", {"sh", "-c",
                                      "[ -e /proc/$$/fd/3 ] && exit 4; [ -e /proc/$$/fd/" + fd +
                                          " ] && exit 5; exit 3"});
        std::exit(7);
      },
      ::testing::ExitedWithCode(3), "");
  // The run's children, running or ended, neither outlive it nor stay as
  // zombies of the new run, which finds no child of its own (`read` is built
  // into the shell and starts none). A running child is ended, not waited
  // for: the restart comes at once, long before that child would end by
  // itself (a watchdog ends this run with 5 should the restart wait).
  EXPECT_EXIT(
      {
        (void)paused_child();
        const pid_t ended = ::fork();
        if (ended == 0) ::_exit(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::thread([] {
          std::this_thread::sleep_for(std::chrono::seconds(5));
          ::_exit(5);
        }).detach();
        (void)app_restart("/bin/sh", {"sh", "-c",
                                      "read -r children < /proc/$$/task/$$/children; "
                                      "[ -z \"$children\" ] && exit 3; exit 4"});
        std::exit(7);
      },
      ::testing::ExitedWithCode(3), "");
  // A program file that cannot start leaves the children alone.
  EXPECT_EXIT(
      {
        const pid_t running = paused_child();
        const auto failed = app_restart("/nonexistent/kiv-pdf", {"kiv-pdf"});
        const bool left_alone = ::waitpid(running, nullptr, WNOHANG) == 0;
        ::kill(running, SIGKILL);
        std::exit(!failed && failed.error() == ENOENT && left_alone ? 3 : 4);
      },
      ::testing::ExitedWithCode(3), "");
  EXPECT_EXIT(exit_now(0), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kiv::platform
