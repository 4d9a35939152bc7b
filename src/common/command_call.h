#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/app.h"
#include "common/headers.h"
#include "common/reply.h"

namespace kiv {

// One page request that the bridge accepted, on its way to a command.
struct CommandCall {
  std::string name;
  Body body;
  Headers headers;
  App* app = nullptr;
  Responder reply;
};

// Named-argument decoding. Each answers the value or the argument failure text
// "invalid args `key` for command `name`: ...".
Result<std::string> arg_text(const CommandCall& call, std::string_view key);
Result<std::uint64_t> arg_number(const CommandCall& call, std::string_view key);
Result<std::optional<std::uint64_t>> arg_optional_number(const CommandCall& call,
                                                         std::string_view key);

// The raw body, or none for a JSON body.
const Bytes* raw_body(const CommandCall& call);

}  // namespace kiv

namespace kiv {

// How a command runs: to completion on the delivering thread, or as a task on
// the runtime that replies when done.
enum class Runs { kAtOnce, kTask };

// One row of the command table. `run` owns the call and replies exactly once.
struct CommandEntry {
  std::string_view name;
  Runs runs;
  void (*run)(CommandCall&& call);
};

}  // namespace kiv
