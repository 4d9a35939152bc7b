#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "common/command_error.h"

namespace kiv {

// The asynchronous runtime: a fixed pool of workers (one per logical processor)
// for tasks, and a blocking pool that starts threads on demand, up to a limit,
// for work that waits on disks, processes, sockets or the user. Destruction
// waits for every queued job to finish.
class Runtime {
 public:
  static constexpr std::size_t kMaxBlockingThreads = 512;

  explicit Runtime(std::size_t workers = std::thread::hardware_concurrency(),
                   std::size_t max_blocking = kMaxBlockingThreads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Queues a task on the worker pool.
  void spawn(std::function<void()> task);
  // Queues work on the blocking pool, starting a thread when none is idle.
  // When the system gives no thread and none is running to take the work in
  // turn (memory or threads exhausted), the work is dropped and the answer is
  // the system's text: the caller replies with it instead of ending the
  // program.
  [[nodiscard]] Result<void> spawn_blocking(std::function<void()> work);

  // Runs the work on the blocking pool; the future holds its result. Where
  // the pool has no thread for it, the work runs on the calling thread.
  template <typename F>
  auto run_blocking(F work) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto job = std::make_shared<std::packaged_task<R()>>(std::move(work));
    auto future = job->get_future();
    if (!spawn_blocking([job] { (*job)(); })) (*job)();
    return future;
  }

  std::size_t blocking_threads() const;

 private:
  struct Pool {
    mutable std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> queue;
    std::size_t idle = 0;
    std::size_t threads = 0;
    bool stopping = false;
  };

  void worker_loop();
  void blocking_loop();

  Pool workers_;
  Pool blocking_;
  std::size_t max_blocking_;
  std::vector<std::thread> worker_threads_;
  std::vector<std::thread> blocking_threads_;  // guarded by blocking_.mutex
};

}  // namespace kiv
