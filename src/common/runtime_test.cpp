#include "common/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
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
    runtime.spawn_blocking([&] {
      if (++begun <= 8) started.count_down();
      release.wait();
      ++finished;
    });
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

}  // namespace
}  // namespace kiv
