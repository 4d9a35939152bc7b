#include "ai/ai.h"

#include <array>
#include <thread>
#include <vector>

#include "ai/ai_folder.h"
#include "ai/local_http.h"
#include "platform/loopback.h"
#include "platform/random.h"

namespace kiv {
namespace {

// The environment variable from which the server takes its access key.
constexpr const char* kServerKeyVariable = "LLAMA_API_KEY";

// A fresh access key: 16 bytes of the system's random source in hexadecimal,
// the same text as two random 64-bit values written one after the other.
std::string new_key() {
  std::array<std::uint8_t, 16> bytes{};
  platform::os_random(bytes);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string key;
  key.reserve(32);
  for (std::uint8_t b : bytes) {
    key.push_back(kDigits[b >> 4]);
    key.push_back(kDigits[b & 15]);
  }
  return key;
}

std::vector<std::string> server_arguments(const std::string& folder, std::uint16_t port) {
  std::vector<std::string> args = {folder + "/" + kServerProgram,
                                   "-m",
                                   folder + "/" + kModelFile,
                                   "--host",
                                   "127.0.0.1",
                                   "--port",
                                   std::to_string(port),
                                   "-c",
                                   "8192",
                                   "--parallel",
                                   "1"};
  const std::string projector = folder + "/" + kProjectorFile;
  if (auto info = platform::path_info(projector, true); info && info->is_regular) {
    args.push_back("--mmproj");
    args.push_back(projector);
  }
  return args;
}

}  // namespace

Result<AiServer> Ai::start_server(const App& app) {
  const auto folder = ai_folder_find(app);
  if (!folder) return fail("no folder");
  if (!ai_files_present(*folder)) return fail("no local AI");
  const auto port = platform::free_loopback_port();
  if (!port) return fail_os(port.error());
  std::string key = new_key();

  const auto args = server_arguments(*folder, *port);
  // Every local user can read a process's command line, but only this user
  // its environment: the key goes there.
  auto process = platform::spawn_process(args.front(), args, *folder,
                                         {std::string(kServerKeyVariable) + "=" + key});
  if (!process) return fail_os(process.error());
  const auto started = std::chrono::steady_clock::now();

  for (;;) {
    // The first check goes out at once; the pause comes after a failed one.
    if (local_http_request(*port, key, "GET", "/health", {}, timings_.health_timeout_s)) {
      return AiServer{std::move(*process), *port, std::move(key)};
    }
    const auto ended = process->has_ended();
    if (!ended || *ended) break;
    if (std::chrono::steady_clock::now() - started > timings_.start_limit) break;
    std::this_thread::sleep_for(timings_.poll_interval);
  }
  // A failed start leaves no process behind.
  (void)process->terminate();
  return fail("the local AI could not start");
}

Result<Bytes> Ai::chat(const App& app, Bytes body) {
  std::uint16_t port = 0;
  std::string key;
  {
    std::unique_lock lock(mutex_);
    // A start now could find a half-copied folder; wait for the import.
    import_ended_.wait(lock, [this] { return !importing_; });
    bool running = false;
    if (server_) {
      const auto ended = server_->process.has_ended();
      running = ended && !*ended;
    }
    if (!running) {
      auto started = start_server(app);
      if (!started) return std::unexpected(std::move(started.error()));
      // The old record is dropped without a signal: its process has ended.
      server_ = std::move(*started);
    }
    port = server_->port;
    key = server_->key;
  }
  return local_http_request(port, key, "POST", "/v1/chat/completions", body,
                            timings_.chat_timeout_s);
}

void Ai::stop_locked() {
  if (!server_) return;
  (void)server_->process.terminate();
  server_.reset();
}

void Ai::stop() {
  std::lock_guard lock(mutex_);
  stop_locked();
}

void Ai::begin_import() {
  std::unique_lock lock(mutex_);
  import_ended_.wait(lock, [this] { return !importing_; });
  importing_ = true;
  stop_locked();
}

void Ai::end_import() {
  {
    std::lock_guard lock(mutex_);
    importing_ = false;
  }
  import_ended_.notify_all();
}

std::optional<Ai::ServerInfo> Ai::server_info() {
  std::lock_guard lock(mutex_);
  if (!server_) return std::nullopt;
  return ServerInfo{server_->process.pid(), server_->port, server_->key};
}

}  // namespace kiv
