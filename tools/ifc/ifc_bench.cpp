// Measures the storey splitter on one model: the table pass alone, or the
// whole split. Each mode reports wall time, throughput and the process's peak
// resident memory, so run one mode per process:
//
//   ifc_bench table MODEL.ifc
//   ifc_bench split MODEL.ifc OUT_FOLDER
//   ifc_bench count MODEL.ifc   (the yardstick: a scalar loop counting ";"
//                                 through the same 8 MiB buffer)
//
// Run it on a model in the page cache (read it once before) to measure the
// code rather than the disk.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ifcsplit/entity_reader.h"
#include "ifcsplit/ifc_split.h"

namespace {

double cpu_seconds() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double peak_mib() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || (std::strcmp(argv[1], "split") == 0 && argc < 4)) {
    std::fprintf(stderr, "usage: ifc_bench table MODEL | ifc_bench split MODEL OUT\n");
    return 2;
  }
  const std::string mode = argv[1];
  const std::string model = argv[2];
  const double mb = static_cast<double>(std::filesystem::file_size(model)) / 1e6;
  const auto start = std::chrono::steady_clock::now();
  std::string what;
  if (mode == "count") {
    std::FILE* file = std::fopen(model.c_str(), "rb");
    if (file == nullptr) return 1;
    std::vector<unsigned char> buffer(kiv::kReadBufferBytes);
    std::uint64_t count = 0;
    for (;;) {
      const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file);
      if (n == 0) break;
      const volatile unsigned char* p = buffer.data();
      for (std::size_t i = 0; i < n; ++i) count += p[i] == ';';
    }
    std::fclose(file);
    what = std::to_string(count) + " semicolons";
  } else if (mode == "table") {
    auto table = kiv::read_entity_table(model);
    if (!table) {
      std::fprintf(stderr, "%s\n", table.error().text().c_str());
      return 1;
    }
    what = std::to_string(table->size()) + " entities, " + std::to_string(table->types.size()) +
           " types, " + std::to_string(table->ref_bytes()) + " bytes of references";
  } else {
    auto pieces = kiv::ifc_split(model, argv[3]);
    if (!pieces) {
      std::fprintf(stderr, "%s\n", pieces.error().text().c_str());
      return 1;
    }
    std::uint64_t bytes = 0;
    for (const auto& piece : *pieces) bytes += piece.bytes;
    what = std::to_string(pieces->size()) + " pieces, " + std::to_string(bytes / 1000000) +
           " MB written";
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // CPU time is printed too: on a busy machine it is the steadier figure.
  std::printf(
      "%s: %.0f MB in %.3f s = %.0f MB/s (CPU %.3f s = %.0f MB/s), peak %.0f MiB "
      "(%.2f x file); %s\n",
      mode.c_str(), mb, seconds, mb / seconds, cpu_seconds(), mb / cpu_seconds(), peak_mib(),
      peak_mib() * 1.048576 / mb, what.c_str());
  return 0;
}
