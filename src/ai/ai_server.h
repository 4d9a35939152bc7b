#pragma once

#include <cstddef>

#include "common/app.h"
#include "common/command_error.h"
#include "common/reply.h"

namespace kiv {

// Largest chat request a page may send (24 MiB).
inline constexpr std::size_t kMaxChatBody = 25'165'824;

// The blocking step of `kiv_ai`: start or reuse the local model server and
// forward the body to its chat endpoint. `app.ai` must be set.
Result<Bytes> kiv_ai_task(const App& app, Bytes body);

// Ends the recorded local model server, if any; waits for a start in
// progress first. Does nothing when the application has no AI state.
void ai_server_stop(const App& app);

}  // namespace kiv
