#include "ai/commands.h"

#include <array>
#include <memory>

#include "ai/ai_folder.h"
#include "ai/ai_import.h"
#include "ai/ai_server.h"
#include "common/runtime.h"

namespace kiv {
namespace {

Reply status_reply(const App& app) {
  const AiStatus status = ai_status(app);
  return JsonReply{ai_status_json(status.ready, status.vision)};
}

void run_kiv_ai_ready(CommandCall&& call) { call.reply.send(status_reply(*call.app)); }

void run_kiv_ai_add(CommandCall&& call) {
  const App& app = *call.app;
  auto destination = ai_folder_path(app);
  if (!destination) return call.reply.send(CommandError("no folder"));
  auto queued = app.runtime->spawn_blocking(
      [&app, destination = std::move(*destination), reply = call.reply] {
        auto imported = kiv_ai_add_task(*app.dialogs, destination, app);
        if (!imported) return reply.send(std::move(imported.error()));
        reply.send(status_reply(app));
      });
  if (!queued) call.reply.send(std::move(queued.error()));
}

void run_kiv_ai(CommandCall&& call) {
  Bytes* body = std::get_if<Bytes>(&call.body);
  if (body == nullptr) return call.reply.send(CommandError("raw body expected"));
  if (body->empty() || body->size() > kMaxChatBody) {
    return call.reply.send(CommandError("bad size"));
  }
  const App& app = *call.app;
  // The page's bytes move into the blocking step; the reply carries the
  // server's bytes back as they came.
  auto queued = app.runtime->spawn_blocking(
      [&app, body = std::move(*body), reply = call.reply]() mutable {
        reply.send(to_reply(kiv_ai_task(app, std::move(body))));
      });
  if (!queued) call.reply.send(std::move(queued.error()));
}

constexpr std::array kCommands = {
    CommandEntry{"kiv_ai_ready", Runs::kAtOnce, run_kiv_ai_ready},
    CommandEntry{"kiv_ai_add", Runs::kTask, run_kiv_ai_add},
    CommandEntry{"kiv_ai", Runs::kTask, run_kiv_ai},
};

}  // namespace

std::span<const CommandEntry> ai_commands() { return kCommands; }

}  // namespace kiv
