#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "common/command_error.h"
#include "common/json.h"

namespace kiv {

using Bytes = std::vector<std::uint8_t>;

// A request body: a JSON value, or raw bytes the page sent as a buffer or array.
using Body = std::variant<Json, Bytes>;

// A JSON reply, already written by json_text.
struct JsonReply {
  std::string text;
  bool operator==(const JsonReply&) const = default;
};

using Reply = std::variant<JsonReply, Bytes, CommandError>;

Reply json_reply(const Json& value);

// Turns a handler's result into a reply: the value as JSON, or the failure.
template <typename T>
Reply to_reply(Result<T> result) {
  if (!result) return std::move(result.error());
  if constexpr (std::is_same_v<T, Bytes>) {
    return std::move(*result);
  } else {
    return json_reply(Json(std::move(*result)));
  }
}

// Takes exactly one reply, from any thread. Later replies are dropped; a
// responder dropped without a reply sends nothing.
class Responder {
 public:
  using Sink = std::function<void(Reply)>;
  Responder() = default;
  explicit Responder(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

  void send(Reply reply) const;

 private:
  struct State {
    explicit State(Sink s) : sink(std::move(s)) {}
    Sink sink;
    std::atomic<bool> sent{false};
  };
  std::shared_ptr<State> state_;
};

}  // namespace kiv
