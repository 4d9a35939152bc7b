#pragma once

#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace kiv {

// The GTK main thread: the only thread that touches windows and web views.

// Records the calling thread as the main thread; called once by main.
void main_thread_init();
bool on_main_thread();

// Queues the job to run on the main thread; callable from any thread, never waits.
void main_thread_post(std::function<void()> job);

// Runs the job on the main thread and waits for its result; runs it at once
// when called there. The main loop must be running (or about to) for a caller
// on another thread to get an answer.
template <typename F>
auto main_thread_call(F job) -> std::invoke_result_t<F> {
  if (on_main_thread()) return job();
  using R = std::invoke_result_t<F>;
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(job));
  auto result = task->get_future();
  main_thread_post([task] { (*task)(); });
  return result.get();
}

}  // namespace kiv
