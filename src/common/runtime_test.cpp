#include "common/runtime.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <latch>

namespace kiv {
namespace {

TEST(Runtime, BlockingPoolGrowsPastTheWorkersAndStopsAtItsLimit) {
  Runtime runtime(1, 8);
  std::latch started(8);
  std::latch release(1);
  std::atomic<int> begun{0};
  std::atomic<int> finished{0};
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(runtime.spawn_blocking([&] {
      if (++begun <= 8) started.count_down();
      release.wait();
      ++finished;
    }));
  }
  // Eight jobs block at once although there is one worker: the pool grew.
  started.wait();
  EXPECT_EQ(runtime.blocking_threads(), 8u);
  release.count_down();
  auto last = runtime.run_blocking([] { return 42; });
  EXPECT_EQ(last.get(), 42);
  while (finished < 10) std::this_thread::yield();
}

TEST(Runtime, TasksRunOnWorkersAndMayWaitForBlockingWork) {
  Runtime runtime(2);
  std::promise<int> done;
  runtime.spawn([&] { done.set_value(runtime.run_blocking([] { return 7; }).get()); });
  EXPECT_EQ(done.get_future().get(), 7);
}

// The address sanitizer reserves its shadow memory up front and ends the
// process when a limit refuses it more.
#if !defined(__SANITIZE_ADDRESS__)
// Runs in a child process: with no address space left for another thread's
// stack, work for the blocking pool is refused with the system's text, and
// work whose caller waits for it runs on the caller's thread. Refused work
// is gone: once threads can be had again, the next thread that starts does
// not run it after its caller was told it failed.
[[noreturn]] void refuse_threads_and_report() {
  Runtime runtime(1);
  std::size_t pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  rlimit before{};
  if (getrlimit(RLIMIT_AS, &before) != 0) std::_Exit(2);
  const rlimit limit{pages * 4096 + (1 << 20), before.rlim_max};
  if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
  std::atomic<bool> refused_ran{false};
  auto queued = runtime.spawn_blocking([&] { refused_ran = true; });
  auto ran = runtime.run_blocking([] { return 5; });
  const bool refused = !queued && (queued.error().text() ==
                                       "Resource temporarily unavailable (os error 11)" ||
                                   queued.error().text() == "Cannot allocate memory (os error 12)");
  if (setrlimit(RLIMIT_AS, &before) != 0) std::_Exit(2);
  auto later = runtime.run_blocking([] { return 6; });
  const bool later_ok = later.get() == 6;
  std::_Exit(refused && ran.get() == 5 && later_ok && !refused_ran ? 0 : 1);
}

TEST(Runtime, AThreadTheSystemRefusesEndsTheWorkNotTheProgram) {
  // A fresh process: stacks of threads that earlier tests ended are kept for
  // reuse and would need no new address space.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(refuse_threads_and_report(), ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace kiv
