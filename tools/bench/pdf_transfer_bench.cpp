// Measures the piecewise commands against plain file I/O with the same piece
// size, in one run: kiv_pdf_read of a 1 GiB file in 32 MiB pieces against a
// plain read loop, and kiv_write of 1 GiB in 32 MiB pieces (part file, flush,
// rename) against a plain write loop that flushes once at the end.
//
//   pdf_transfer_bench [folder] [rounds] [default-malloc]
//
// The folder (default: the current one) must have room for about 3 GiB. Each
// measurement is repeated `rounds` times (default 3), the two sides taking
// turns at going first; the best and the median rates are reported. Reads
// come from the page cache, writes include the flush to the disk.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/app.h"
#include "common/command_call.h"
#include "pdffile/opened.h"
#include "platform/memory.h"
#include "shell/command_table.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kPiece = 32u << 20;
constexpr std::size_t kPieces = 32;  // 1 GiB
constexpr double kMiB = 1024.0 * 1024.0;

[[noreturn]] void die(const std::string& what) {
  std::perror(what.c_str());
  std::exit(1);
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

kiv::Reply dispatch(kiv::App& app, const char* name, kiv::Body body, kiv::Headers headers = {}) {
  kiv::Reply reply = kiv::CommandError("<no reply>");
  kiv::CommandCall call{name, std::move(body), std::move(headers), &app,
                        kiv::Responder([&reply](kiv::Reply r) { reply = std::move(r); })};
  if (!kiv::command_dispatch(std::move(call))) die(std::string("not handled: ") + name);
  if (auto* error = std::get_if<kiv::CommandError>(&reply)) {
    std::fprintf(stderr, "%s: %s\n", name, error->text().c_str());
    std::exit(1);
  }
  return reply;
}

void make_source(const std::string& path) {
  std::vector<std::uint8_t> buffer(kPiece);
  for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<std::uint8_t>(i * 131);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) die(path);
  std::copy_n("%PDF-", 5, buffer.begin());
  for (std::size_t i = 0; i < kPieces; ++i) {
    if (::write(fd, buffer.data(), buffer.size()) != static_cast<ssize_t>(buffer.size())) die(path);
  }
  ::close(fd);
}

double plain_read(const std::string& path) {
  std::vector<std::uint8_t> buffer(kPiece);
  const auto start = Clock::now();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) die(path);
  std::size_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) die("read");
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
  }
  ::close(fd);
  const double elapsed = seconds_since(start);
  if (total != kPiece * kPieces) die("short plain read");
  return total / kMiB / elapsed;
}

double command_read(kiv::App& app) {
  const auto start = Clock::now();
  std::size_t total = 0;
  for (std::size_t i = 0; i < kPieces; ++i) {
    kiv::Json args = {{"n", 0}, {"at", i * kPiece}, {"len", kPiece}};
    const kiv::Reply reply = dispatch(app, "kiv_pdf_read", std::move(args));
    total += std::get<kiv::Bytes>(reply).size();
  }
  const double elapsed = seconds_since(start);
  if (total != kPiece * kPieces) die("short command read");
  return total / kMiB / elapsed;
}

double plain_write(const std::string& path, const std::vector<kiv::Bytes>& pieces) {
  const auto start = Clock::now();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) die(path);
  for (const auto& piece : pieces) {
    if (::write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) die("write");
  }
  if (::fdatasync(fd) != 0) die("fdatasync");
  ::close(fd);
  return kPiece * kPieces / kMiB / seconds_since(start);
}

double command_write(kiv::App& app, const std::vector<kiv::Bytes>& pieces) {
  double elapsed = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // Each call gets a body of its own, as from the bridge; making it is not
    // the command's work, dropping it after the reply is.
    kiv::Bytes body = pieces[i];
    kiv::Headers headers;
    headers.add("x-kiv-path", "bench/written.bin");
    headers.add("x-kiv-at", std::to_string(i * kPiece));
    if (i + 1 == pieces.size()) headers.add("x-kiv-last", "1");
    const auto start = Clock::now();
    dispatch(app, "kiv_write", std::move(body), std::move(headers));
    elapsed += seconds_since(start);
  }
  return kPiece * kPieces / kMiB / elapsed;
}

std::vector<kiv::Bytes> make_pieces() {
  std::vector<kiv::Bytes> pieces(kPieces, kiv::Bytes(kPiece));
  for (std::size_t p = 0; p < kPieces; ++p) {
    for (std::size_t i = 0; i < kPiece; i += 4096) pieces[p][i] = static_cast<std::uint8_t>(p + i);
  }
  return pieces;
}

double median(std::vector<double> rates) {
  std::sort(rates.begin(), rates.end());
  const std::size_t n = rates.size();
  return n % 2 == 1 ? rates[n / 2] : (rates[n / 2 - 1] + rates[n / 2]) / 2;
}

void report(const char* what, const std::vector<double>& plain, const std::vector<double>& command) {
  const double plain_best = *std::max_element(plain.begin(), plain.end());
  const double command_best = *std::max_element(command.begin(), command.end());
  std::printf("%-6s best:   plain %8.0f MiB/s   command %8.0f MiB/s   ratio %.3f\n", what,
              plain_best, command_best, command_best / plain_best);
  std::printf("%-6s median: plain %8.0f MiB/s   command %8.0f MiB/s   ratio %.3f\n", what,
              median(plain), median(command), median(command) / median(plain));
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path folder = fs::absolute(argc > 1 ? argv[1] : ".") / "kiv-bench";
  const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 3);
  // As the program does at start; a third argument "default-malloc" leaves it
  // out, to show what it is worth.
  if (argc <= 3 || std::string(argv[3]) != "default-malloc") kiv::platform::keep_large_buffers();
  fs::create_directories(folder / "Documents");
  const std::string source = (folder / "source.pdf").string();
  make_source(source);

  kiv::Config config;
  config.identifier = "bench";
  kiv::Opened opened({fs::canonical(source).string()});
  kiv::App app;
  app.config = &config;
  app.opened = &opened;
  app.folders.documents = (folder / "Documents").string();

  std::vector<double> plain_reads, command_reads, plain_writes, command_writes;
  const std::string plain_target = (folder / "plain.bin").string();
  for (int round = 0; round < rounds; ++round) {
    // Whoever goes second finds the disk busier with the first one's writeback.
    const bool plain_first = round % 2 == 0;
    if (plain_first) plain_reads.push_back(plain_read(source));
    command_reads.push_back(command_read(app));
    if (!plain_first) plain_reads.push_back(plain_read(source));
    const auto pieces = make_pieces();
    if (plain_first) plain_writes.push_back(plain_write(plain_target, pieces));
    command_writes.push_back(command_write(app, pieces));
    if (!plain_first) plain_writes.push_back(plain_write(plain_target, pieces));
  }
  std::printf("1 GiB in 32 MiB pieces, %d rounds\n", rounds);
  report("read", plain_reads, command_reads);
  report("write", plain_writes, command_writes);
  fs::remove_all(folder);
  return 0;
}
