// Measures the local AI paths against the test model server: the first chat
// (server start included), reused chats, a 24 MiB chat round trip, and the
// import of a large model file, each with the growth of the peak resident
// memory. Run: build/tools/bench/ai_bench [model MiB, default 512]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ai/ai.h"
#include "ai/ai_import.h"
#include "ai/ai_server.h"
#include "common/config.h"
#include "common/json.h"
#include "common/runtime.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Linux reports ru_maxrss in KiB. The peak never falls, so a difference shows growth only beyond
// the earlier peak, and is 0 when none occurred.
long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Answers no to every question, ignores warnings and picks the same folder every time it is asked.
class PickOnce final : public kiv::Dialogs {
 public:
  explicit PickOnce(std::string folder) : folder_(std::move(folder)) {}
  bool ask(const std::string&, const std::string&, kiv::DialogIcon, const std::string&,
           const std::string&) override {
    return false;
  }
  void warn(const std::string&, const std::string&) override {}
  std::optional<std::string> pick_folder(const std::string&) override { return folder_; }

 private:
  std::string folder_;
};

void write_server(const fs::path& folder) {
  fs::create_directories(folder);
  fs::copy_file(fs::path(KIV_SOURCE_DIR) / "tests/ai/llama_server.py", folder / "llama-server",
                fs::copy_options::overwrite_existing);
  // Only the owner's rights are set, which is enough to run the copied script.
  fs::permissions(folder / "llama-server", fs::perms::owner_all);
  std::ofstream(folder / "model.gguf") << "model";
}

// A chat request as pages send it, padded with its message text to `size`
// bytes.
kiv::Bytes chat_request(std::size_t size, char fill) {
  // The dump size with an empty message is measured first, so the padding brings the whole request
  // to exactly `size` bytes. The fill characters need no escaping. When `size` is smaller than
  // that, the message stays empty and the request is longer than asked.
  kiv::Json request = {{"messages", kiv::Json::array({{{"role", "user"}, {"content", ""}}})}};
  const std::size_t empty = request.dump().size();
  request["messages"][0]["content"] = std::string(size > empty ? size - empty : 0, fill);
  const std::string text = request.dump();
  return kiv::Bytes(text.begin(), text.end());
}

}  // namespace

int main(int argc, char** argv) {
  // A non-number argument parses as 0, which gives an empty model file.
  const std::size_t model_mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 512;
  std::string pattern = (fs::temp_directory_path() / "kiv-ai-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path dir = pattern;

  kiv::Config config;
  config.product_name = "KIV PDF";
  config.identifier = config.identifier_pdf = "com.example.kiv.pdf";
  config.identifier_velmar = "com.example.kiv.velmar";
  kiv::Runtime runtime(2);
  kiv::Ai ai;
  kiv::App app;
  app.config = &config;
  app.folders.data_home = (dir / "data").string();
  app.runtime = &runtime;
  app.ai = &ai;
  // The server goes under the data home joined with the identifier.
  const fs::path own = dir / "data/com.example.kiv.pdf/ai";
  write_server(own);

  const kiv::Bytes small = chat_request(1024, 'a');
  auto start = Clock::now();
  // Each stage that fails exits with its own status, 1 to 5.
  if (!kiv::kiv_ai_task(app, small)) return 2;
  std::printf("first chat, server start included: %.1f ms\n", ms_since(start));

  constexpr int kRounds = 50;
  start = Clock::now();
  for (int i = 0; i < kRounds; ++i) {
    if (!kiv::kiv_ai_task(app, small)) return 3;
  }
  std::printf("reused server, 1 KiB chat: %.2f ms each\n", ms_since(start) / kRounds);

  const long before_large = peak_rss_kib();
  kiv::Bytes large = chat_request(kiv::kMaxChatBody, 'b');
  start = Clock::now();
  auto answer = kiv::kiv_ai_task(app, std::move(large));
  if (!answer) return 4;
  const double large_ms = ms_since(start);
  // 24 MiB is 25.165824 MB; the printed rate comes to that many megabytes divided by the
  // round-trip seconds.
  std::printf("24 MiB chat round trip: %.1f ms (%.0f MB/s each way), peak memory +%ld MiB\n",
              large_ms, 2 * 25.165824 / (large_ms / 1000) / 2,
              (peak_rss_kib() - before_large) / 1024);
  // Stops the server that the chats started before the import is measured.
  kiv::ai_server_stop(app);

  // The import copies a large model without reading it into memory.
  const fs::path source = dir / "download";
  write_server(source);
  {
    std::ofstream model(source / "model.gguf", std::ios::binary | std::ios::trunc);
    std::string block(1 << 20, '\0');
    // Fills the block with a varying byte pattern instead of zeros.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131);
    for (std::size_t i = 0; i < model_mib; ++i) model.write(block.data(), block.size());
  }
  PickOnce dialogs(source.string());
  const long before_import = peak_rss_kib();
  start = Clock::now();
  if (!kiv::kiv_ai_add_task(dialogs, own.string(), app)) return 5;
  const double import_ms = ms_since(start);
  // MiB times 1.048576 gives MB; for 512 MiB in 2000 ms that is about 268 MB/s.
  std::printf("import of a %zu MiB model: %.0f ms (%.0f MB/s), peak memory +%ld MiB\n", model_mib,
              import_ms, model_mib * 1.048576 / (import_ms / 1000),
              (peak_rss_kib() - before_import) / 1024);

  // The whole temporary tree goes, server copies and model included.
  fs::remove_all(dir);
  return 0;
}
