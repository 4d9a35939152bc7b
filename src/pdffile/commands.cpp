#include "pdffile/commands.h"

#include <array>

#include "pdffile/documents_commands.h"

namespace kiv {
namespace {

// Decodes the arguments in table order; the first failure is the reply.
void run_kiv_list(CommandCall&& call) {
  auto dir = arg_text(call, "dir");
  if (!dir) return call.reply.send(dir.error());
  call.reply.send(to_reply(kiv_list(*call.app, *dir)));
}

void run_kiv_read(CommandCall&& call) {
  auto path = arg_text(call, "path");
  if (!path) return call.reply.send(path.error());
  auto at = arg_number(call, "at");
  if (!at) return call.reply.send(at.error());
  auto len = arg_number(call, "len");
  if (!len) return call.reply.send(len.error());
  call.reply.send(to_reply(kiv_read(*call.app, *path, *at, *len)));
}

void run_kiv_folder(CommandCall&& call) { call.reply.send(to_reply(kiv_folder(*call.app))); }

void run_kiv_delete(CommandCall&& call) {
  auto path = arg_text(call, "path");
  if (!path) return call.reply.send(path.error());
  call.reply.send(to_reply(kiv_delete(*call.app, *path)));
}

void run_kiv_show(CommandCall&& call) {
  auto path = arg_text(call, "path");
  if (!path) return call.reply.send(path.error());
  call.reply.send(to_reply(kiv_show(*call.app, *path)));
}

constexpr std::array kCommands = {
    CommandEntry{"kiv_list", Runs::kAtOnce, run_kiv_list},
    CommandEntry{"kiv_read", Runs::kAtOnce, run_kiv_read},
    CommandEntry{"kiv_folder", Runs::kAtOnce, run_kiv_folder},
    CommandEntry{"kiv_delete", Runs::kAtOnce, run_kiv_delete},
    CommandEntry{"kiv_show", Runs::kAtOnce, run_kiv_show},
};

}  // namespace

std::span<const CommandEntry> pdffile_commands() { return kCommands; }

}  // namespace kiv
