#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>

namespace kiv::test {

// Runs `start` with a reply function and answers what it was handed, or none
// when the function was released without being called (a dropped call). A
// reply function still held after 10 s fails the test: an unanswered call
// must not be kept.
template <typename T, typename Start>
std::optional<T> answer_of(Start start) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  std::weak_ptr<std::promise<T>> watch = promise;
  start(std::function<void(T)>([promise](T value) { promise->set_value(std::move(value)); }));
  promise.reset();
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "an unanswered reply function was kept";
    return std::nullopt;
  }
  try {
    return future.get();
  } catch (const std::future_error&) {
    EXPECT_TRUE(watch.expired());
    return std::nullopt;
  }
}

}  // namespace kiv::test
