#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "common/app.h"
#include "common/command_error.h"
#include "common/reply.h"
#include "platform/process.h"

namespace kiv {

// The clock values of the local model server. The defaults are the program's;
// tests shorten them.
struct AiTimings {
  std::chrono::milliseconds start_limit{180'000};  // readiness must come within this
  std::chrono::milliseconds poll_interval{400};    // pause after each failed health check
  unsigned health_timeout_s = 5;                   // receive time-out of a health check
  unsigned chat_timeout_s = 900;                   // receive time-out of a chat request
};

// One running local model server, owned by `Ai`.
struct AiServer {
  platform::ChildProcess process;
  std::uint16_t port = 0;
  std::string key;  // 32 lower-case hexadecimal digits, new at every start
};

// The program's local AI state: one lock over the recorded server. The lock
// is held for the whole of a server start (readiness polling included) and
// released before a chat request goes out; stopping takes the same lock, so
// it waits for a start in progress. No other lock is taken under it.
//
// Imports of the AI folder pass through a gate on the same lock: one import
// copies at a time, and no server starts while one copies.
class Ai {
 public:
  explicit Ai(AiTimings timings = {}) : timings_(timings) {}
  Ai(const Ai&) = delete;
  Ai& operator=(const Ai&) = delete;

  // Reuses the running server or starts one from the AI folder, then sends
  // the chat body to it. Answers the server's reply body or an error text.
  Result<Bytes> chat(const App& app, Bytes body);

  // Ends the recorded server, if any, and forgets it. Never fails.
  void stop();

  // Waits until no other import copies, then marks an import running and
  // stops the server. Pair with `end_import`.
  void begin_import();
  void end_import();

  // What is recorded now, for diagnostics and tests.
  struct ServerInfo {
    pid_t pid = -1;
    std::uint16_t port = 0;
    std::string key;
  };
  std::optional<ServerInfo> server_info();

 private:
  // Both run with `mutex_` held.
  Result<AiServer> start_server(const App& app);
  void stop_locked();

  const AiTimings timings_;
  std::mutex mutex_;
  std::condition_variable import_ended_;
  std::optional<AiServer> server_;  // guarded by mutex_
  bool importing_ = false;          // guarded by mutex_
};

}  // namespace kiv
