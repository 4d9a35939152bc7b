// A writer for the crash-safety tests: it repeats its work until it is killed,
// and reports each finished round on standard output so that the test can kill
// it in the middle of a later one.
//
//   pdffile_crash_writer pdf <target> <piece bytes> <pieces> [stall]
//       Rewrites the file through kiv_pdf_write, piece by piece. Round v writes
//       "%PDF-" followed by one letter, 'a' + v % 26, up to the full size. With
//       "stall", the second round stops after half of its pieces, reports a line
//       and waits there to be killed, so one kill surely lands mid-transfer.
//   pdffile_crash_writer recent <config home> <identifier>
//       Saves the recent list through recent_pdf_add. Round v puts 30 long
//       paths "/round<v>/<i>-xxx….pdf" (i from 0 to 29) at the front.

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/app.h"
#include "common/headers.h"
#include "common/reply.h"
#include "pdffile/opened.h"
#include "pdffile/recent_pdfs.h"
#include "pdffile/write_commands.h"

namespace {

void report_round() {
  const char line[] = "1\n";
  if (::write(STDOUT_FILENO, line, sizeof line - 1) != sizeof line - 1) std::exit(3);
}

int rewrite_pdf(const std::string& target, std::size_t piece_bytes, std::size_t pieces,
                bool stall) {
  kiv::Opened opened({target});
  for (unsigned round = 1;; ++round) {
    const auto letter = static_cast<std::uint8_t>('a' + round % 26);
    for (std::size_t i = 0; i < pieces; ++i) {
      if (stall && round == 2 && i == pieces / 2) {
        report_round();
        for (;;) ::pause();
      }
      kiv::Bytes piece(piece_bytes, letter);
      if (i == 0) std::copy_n("%PDF-", 5, piece.begin());
      kiv::Headers headers;
      headers.add("x-kiv-at", std::to_string(i * piece_bytes));
      if (i + 1 == pieces) headers.add("x-kiv-last", "1");
      auto written = kiv::kiv_pdf_write(opened, kiv::Body(std::move(piece)), headers);
      if (!written) return 2;
    }
    report_round();
  }
}

int save_recent(const std::string& config_home, const std::string& identifier) {
  kiv::Config config;
  config.identifier = identifier;
  kiv::App app;
  app.config = &config;
  app.folders.config_home = config_home;
  const std::string padding(3000, 'x');
  for (unsigned round = 1;; ++round) {
    std::vector<std::string> paths;
    for (int i = 0; i < 30; ++i) {
      paths.push_back("/round" + std::to_string(round) + "/" + std::to_string(i) + "-" + padding +
                      ".pdf");
    }
    kiv::recent_pdf_add(app, paths);
    report_round();
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "pdf" && (argc == 5 || (argc == 6 && std::string(argv[5]) == "stall"))) {
    return rewrite_pdf(argv[2], std::stoul(argv[3]), std::stoul(argv[4]), argc == 6);
  }
  if (mode == "recent" && argc == 4) return save_recent(argv[2], argv[3]);
  return 64;
}
