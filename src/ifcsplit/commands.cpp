#include "ifcsplit/commands.h"

#include <array>
#include <cerrno>
#include <memory>
#include <new>

#include "common/runtime.h"
#include "ifcsplit/split_command.h"

namespace kiv {
namespace {

// Runs as a task: the argument and path checks here on a runtime worker, the
// folder clearing and the split on the blocking pool, the reply back on a
// worker.
void run_kiv_ifc_split(CommandCall&& call) {
  auto path = arg_text(call, "path");
  if (!path) return call.reply.send(path.error());
  auto places = split_places(*call.app, *path);
  if (!places) return call.reply.send(places.error());
  Runtime* runtime = call.app->runtime;
  auto queued = runtime->spawn_blocking([runtime, reply = call.reply,
                                         places = std::move(*places)]() mutable {
    // A failed allocation on these threads would end the program: it ends
    // the command instead.
    try {
      auto pieces = std::make_shared<Result<std::vector<Piece>>>(
          kiv_ifc_split_task(places.output_folder, places.source));
      runtime->spawn([reply, dir = std::move(places.dir), pieces] {
        try {
          if (!*pieces) return reply.send(pieces->error());
          reply.send(json_reply(split_reply(dir, **pieces)));
        } catch (const std::bad_alloc&) {
          reply.send(CommandError::os(ENOMEM));
        }
      });
    } catch (const std::bad_alloc&) {
      reply.send(CommandError::os(ENOMEM));
    }
  });
  if (!queued) call.reply.send(std::move(queued.error()));
}

constexpr std::array kCommands = {
    CommandEntry{"kiv_ifc_split", Runs::kTask, run_kiv_ifc_split},
};

}  // namespace

std::span<const CommandEntry> ifcsplit_commands() { return kCommands; }

}  // namespace kiv
