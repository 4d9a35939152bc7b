/*
 * Hands chat requests and stop calls to the application's `Ai`.
 */
#include "ai/ai_server.h"

#include "ai/ai.h"

namespace kiv {

Result<Bytes> kiv_ai_task(const App& app, Bytes body) { return app.ai->chat(app, std::move(body)); }

void ai_server_stop(const App& app) {
  if (app.ai != nullptr) app.ai->stop();
}

}  // namespace kiv
