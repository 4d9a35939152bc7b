/*
 * Runs tasks on a fixed pool of workers, and blocking work on a second pool that starts a thread
 * whenever queued work outnumbers idle threads, up to a limit. Both pools share one shape: a
 * mutex, a condition variable and a queue. The blocking pool also counts its idle and live threads
 * under its mutex. A blocking thread idle for the keep-alive ends by itself and detaches its
 * handle. The destructor stops and drains the workers first, then the blocking pool.
 */
#include "common/runtime.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <new>
#include <system_error>

namespace kiv {
namespace {

// An idle blocking thread waits this long for new work before it ends.
constexpr auto kBlockingKeepAlive = std::chrono::seconds(10);

}  // namespace

// At least one worker and one blocking thread are allowed even when zero is asked, as
// hardware_concurrency may report 0.
Runtime::Runtime(std::size_t workers, std::size_t max_blocking)
    : max_blocking_(std::max<std::size_t>(1, max_blocking)) {
  workers = std::max<std::size_t>(1, workers);
  worker_threads_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) worker_threads_.emplace_back([this] { worker_loop(); });
}

// Workers are stopped and joined before the blocking pool, so a running task can still queue
// blocking work and have it run.
Runtime::~Runtime() {
  {
    std::lock_guard lock(workers_.mutex);
    workers_.stopping = true;
  }
  workers_.ready.notify_all();
  for (auto& thread : worker_threads_) thread.join();

  std::vector<std::thread> threads;
  {
    std::lock_guard lock(blocking_.mutex);
    blocking_.stopping = true;
    threads.swap(blocking_threads_);
  }
  blocking_.ready.notify_all();
  for (auto& thread : threads) {
    // Threads that ended after their keep-alive detached themselves and are skipped.
    if (thread.joinable()) thread.join();
  }
}

void Runtime::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(workers_.mutex);
    workers_.queue.push_back(std::move(task));
  }
  workers_.ready.notify_one();
}

Result<void> Runtime::spawn_blocking(std::function<void()> work) {
  std::lock_guard lock(blocking_.mutex);
  try {
    blocking_.queue.push_back(std::move(work));
  } catch (const std::bad_alloc&) {
    return fail_os(ENOMEM);
  }
  // With 2 idle threads, 2 queued jobs start no thread, while 3 start one; at the limit, a waiting
  // thread is only woken.
  if (blocking_.idle >= blocking_.queue.size() || blocking_.threads >= max_blocking_) {
    blocking_.ready.notify_one();
    return {};
  }
  ++blocking_.threads;
  // Threads that ended after their keep-alive leave finished handles behind;
  // join those before adding a new one so the list stays short.
  std::erase_if(blocking_threads_, [](std::thread& t) { return !t.joinable(); });
  // Creating the thread reports its errno through system_error; running out of memory becomes
  // ENOMEM.
  int refused = 0;
  try {
    blocking_threads_.emplace_back([this] { blocking_loop(); });
    return {};
  } catch (const std::system_error& error) {
    refused = error.code().value();
  } catch (const std::bad_alloc&) {
    refused = ENOMEM;
  }
  --blocking_.threads;
  // A running thread takes the work when it is done with its own.
  if (blocking_.threads > 0) return {};
  // The lock has been held since the push, so the refused work is still at the back and is
  // removed; it can never run later.
  blocking_.queue.pop_back();
  return fail_os(refused);
}

std::size_t Runtime::blocking_threads() const {
  std::lock_guard lock(blocking_.mutex);
  return blocking_.threads;
}

void Runtime::worker_loop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(workers_.mutex);
      workers_.ready.wait(lock, [this] { return workers_.stopping || !workers_.queue.empty(); });
      // A worker returns only when stopping and its queue is empty, so queued tasks run first.
      if (workers_.queue.empty()) return;
      task = std::move(workers_.queue.front());
      workers_.queue.pop_front();
    }
    task();
  }
}

void Runtime::blocking_loop() {
  std::unique_lock lock(blocking_.mutex);
  for (;;) {
    ++blocking_.idle;
    // The wait gives false when the keep-alive passed with no work and no stop.
    const bool woke = blocking_.ready.wait_for(lock, kBlockingKeepAlive, [this] {
      return blocking_.stopping || !blocking_.queue.empty();
    });
    --blocking_.idle;
    if (blocking_.queue.empty()) {
      // The live count drops under the lock, so spawn_blocking sees the change and starts a new
      // thread when work comes.
      if (!woke || blocking_.stopping) {
        --blocking_.threads;
        if (!blocking_.stopping) {
          // Detach our own handle: nobody joins a thread that ended by itself.
          const auto self = std::this_thread::get_id();
          for (auto& t : blocking_threads_) {
            if (t.get_id() == self) {
              // Once stopping, the handle stays joinable, because the destructor has already taken
              // the list to join it.
              t.detach();
              break;
            }
          }
        }
        return;
      }
      continue;
    }
    auto work = std::move(blocking_.queue.front());
    blocking_.queue.pop_front();
    // The lock is released while the work runs, so other threads can queue and take work
    // meanwhile.
    lock.unlock();
    work();
    lock.lock();
  }
}

}  // namespace kiv
