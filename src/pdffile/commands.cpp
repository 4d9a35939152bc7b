/*
 * Maps the PDF file command names to handlers. Each handler decodes the call's arguments, runs the
 * matching documents, opened-PDF or recent-list operation, and sends exactly one reply. On the
 * first argument that fails to decode, it sends that error and returns; otherwise it sends the
 * operation's result through to_reply or json_reply. Every entry is registered with Runs::kAtOnce.
 */
#include "pdffile/commands.h"

#include <array>

#include "pdffile/documents_commands.h"
#include "pdffile/opened.h"
#include "pdffile/opened_commands.h"
#include "pdffile/recent_commands.h"
#include "pdffile/write_commands.h"

namespace kiv {
namespace {

// Decodes the arguments in table order; the first failure is the reply.
void run_kiv_list(CommandCall&& call) {
  auto dir = arg_text(call, "dir");
  // Returning the send ends the handler, so the operation never runs and no second reply follows.
  if (!dir) return call.reply.send(dir.error());
  call.reply.send(to_reply(kiv_list(*call.app, *dir)));
}

void run_kiv_read(CommandCall&& call) {
  auto path = arg_text(call, "path");
  if (!path) return call.reply.send(path.error());
  // at and len are decoded only after path succeeds, so a call missing two arguments is told only
  // about the earlier one.
  auto at = arg_number(call, "at");
  if (!at) return call.reply.send(at.error());
  auto len = arg_number(call, "len");
  if (!len) return call.reply.send(len.error());
  call.reply.send(to_reply(kiv_read(*call.app, *path, *at, *len)));
}

void run_kiv_write(CommandCall&& call) {
  // The body and headers go to kiv_write as they are, and no named argument is read.
  call.reply.send(to_reply(kiv_write(*call.app, call.body, call.headers)));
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

void run_kiv_pdf_count(CommandCall&& call) {
  // The opened-PDF commands other than recent and reopen work on app->opened alone, not on the
  // whole app.
  call.reply.send(json_reply(kiv_pdf_count(*call.app->opened)));
}

void run_kiv_pdf_opened(CommandCall&& call) {
  // n is read with arg_optional_number. Only its failure stops the call, and its value goes to the
  // operation as is.
  auto n = arg_optional_number(call, "n");
  if (!n) return call.reply.send(n.error());
  call.reply.send(json_reply(kiv_pdf_opened(*call.app->opened, *n)));
}

void run_kiv_pdf_read(CommandCall&& call) {
  auto n = arg_optional_number(call, "n");
  if (!n) return call.reply.send(n.error());
  auto at = arg_number(call, "at");
  if (!at) return call.reply.send(at.error());
  auto len = arg_number(call, "len");
  if (!len) return call.reply.send(len.error());
  call.reply.send(to_reply(opened_read_range(*call.app->opened, *n, *at, *len)));
}

void run_kiv_pdf_recent(CommandCall&& call) { call.reply.send(json_reply(kiv_pdf_recent(*call.app))); }

void run_kiv_pdf_reopen(CommandCall&& call) {
  auto rec = arg_text(call, "rec");
  if (!rec) return call.reply.send(rec.error());
  call.reply.send(json_reply(kiv_pdf_reopen(*call.app, *rec)));
}

void run_kiv_pdf_write(CommandCall&& call) {
  call.reply.send(to_reply(kiv_pdf_write(*call.app->opened, call.body, call.headers)));
}

// The array's size is deduced from its twelve entries. Being constexpr at namespace scope gives it
// static storage, so the span that pdffile_commands returns stays valid for the whole run.
constexpr std::array kCommands = {
    CommandEntry{"kiv_list", Runs::kAtOnce, run_kiv_list},
    CommandEntry{"kiv_read", Runs::kAtOnce, run_kiv_read},
    CommandEntry{"kiv_write", Runs::kAtOnce, run_kiv_write},
    CommandEntry{"kiv_folder", Runs::kAtOnce, run_kiv_folder},
    CommandEntry{"kiv_delete", Runs::kAtOnce, run_kiv_delete},
    CommandEntry{"kiv_show", Runs::kAtOnce, run_kiv_show},
    CommandEntry{"kiv_pdf_count", Runs::kAtOnce, run_kiv_pdf_count},
    CommandEntry{"kiv_pdf_opened", Runs::kAtOnce, run_kiv_pdf_opened},
    CommandEntry{"kiv_pdf_read", Runs::kAtOnce, run_kiv_pdf_read},
    CommandEntry{"kiv_pdf_recent", Runs::kAtOnce, run_kiv_pdf_recent},
    CommandEntry{"kiv_pdf_reopen", Runs::kAtOnce, run_kiv_pdf_reopen},
    CommandEntry{"kiv_pdf_write", Runs::kAtOnce, run_kiv_pdf_write},
};

}  // namespace

std::span<const CommandEntry> pdffile_commands() { return kCommands; }

}  // namespace kiv
