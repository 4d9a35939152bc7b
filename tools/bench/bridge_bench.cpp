// What the bridge's native side adds to a call: a small JSON command and a
// 32 MiB raw write through handle_ipc, each against the same command called
// straight through the command table, and a 1 MiB read answered over the
// message channel (bytes written out as a JSON array of numbers).
//   bridge_bench [rounds]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell/bridge.h"
#include "shell/command_table.h"
#include "shell/grants.h"
#include "shell/page_names.h"
#include "support/test_app.h"

namespace {

using Clock = std::chrono::steady_clock;
// Given both to the Bridge and to every request and message below, so each call carries the key
// this bridge was built with.
constexpr const char* kKey = "0123456789abcdefghij";

// Builds a POST to the IPC endpoint followed by the command name; the caller's headers are kept,
// and the content type, callback id 1, error id 2, key, origin and window label "main" are added
// to them.
kiv::IpcRequest request(std::string command, kiv::Bytes body, const char* type,
                        kiv::Headers headers = {}) {
  kiv::IpcRequest r;
  r.method = "POST";
  r.url = std::string(kiv::kIpcEndpoint) + command;
  headers.add("Content-Type", type);
  headers.add(std::string(kiv::kCallbackHeader), "1");
  headers.add(std::string(kiv::kErrorHeader), "2");
  headers.add(std::string(kiv::kInvokeKeyHeader), kKey);
  headers.add("Origin", "https://kiv.example");
  r.headers = kiv::headers_of(std::move(headers));
  r.body = kiv::body_of(std::move(body));
  r.window_label = "main";
  return r;
}

// Divides the time for all rounds by the round count, so 20000 rounds taking 0.5 s give 25 us per
// round.
template <typename F>
double micros_per_round(int rounds, F&& run) {
  const auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) run();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / rounds;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 20000;
  kiv::test::TestApp test;
  // The grant table is built for the host named in each request's Origin header.
  const kiv::GrantTable grants = kiv::grant_table_build("kiv.example", std::nullopt);
  kiv::Bridge bridge(test.app, grants, kKey);
  test.root();

  // A reply other than 200 aborts the run, so only calls that succeed are timed.
  const double bridged = micros_per_round(rounds, [&] {
    bridge.handle_ipc(request("kiv_folder", {'{', '}'}, "application/json"),
                      [](kiv::IpcResponse r) {
                        if (r.status != 200) std::abort();
                      });
  });
  // Runs the same command with an empty JSON object and no headers, dropping the reply, to show
  // what the bridge adds.
  const double direct = micros_per_round(rounds, [&] {
    kiv::CommandCall call{
        "kiv_folder", kiv::Json::object(), {}, &test.app, kiv::Responder([](kiv::Reply) {})};
    kiv::command_dispatch(std::move(call));
  });
  std::printf("small JSON call: %.2f us through the bridge, %.2f us straight (%.2f us added)\n",
              bridged, direct, bridged - direct);

  // 32u << 20 is 33,554,432 bytes, that is 32 MiB.
  const kiv::Bytes piece(32u << 20, 'x');
  auto write_headers = [](kiv::Headers& h) {
    // Each write starts at offset 0 and is marked last, so every round writes the whole file.
    h.add("x-kiv-at", "0");
    h.add("x-kiv-path", "bench.bin");
    h.add("x-kiv-last", "1");
  };
  // Only 8 rounds, since each one moves 32 MiB.
  const int big_rounds = 8;
  const double big_bridged = micros_per_round(big_rounds, [&] {
    kiv::Headers h;
    write_headers(h);
    // The request takes its body by value, so each round copies the 32 MiB piece inside the timed
    // part.
    auto r = request("kiv_write", piece, "application/octet-stream", std::move(h));
    bridge.handle_ipc(std::move(r), [](kiv::IpcResponse r) {
      if (r.status != 200) std::abort();
    });
  });
  const double big_direct = micros_per_round(big_rounds, [&] {
    kiv::Headers h;
    write_headers(h);
    kiv::CommandCall call{"kiv_write", piece, h, &test.app, kiv::Responder([](kiv::Reply) {})};
    kiv::command_dispatch(std::move(call));
  });
  std::printf("32 MiB raw write: %.1f ms through the bridge, %.1f ms straight\n",
              big_bridged / 1000, big_direct / 1000);

  // 1u << 20 bytes matches the payload's len of 1048576.
  kiv::test::write_file(test.root() / "mib.bin", std::string(1u << 20, '\xAB'));
  std::size_t script_size = 0;
  // Always 20 rounds, whatever round count is given; script_size keeps the size of the last reply
  // script.
  const double message = micros_per_round(20, [&] {
    bridge.handle_post_message(
        R"({"cmd":"kiv_read","callback":1,"error":2,"options":{"customProtocolIpcBlocked":true},)"
        R"("payload":{"path":"mib.bin","at":0,"len":1048576},"kivInvokeKey":")" +
            std::string(kKey) + "\"}",
        "main", "https://kiv.example/pdf", 1, true,
        [&](std::string script) { script_size = script.size(); });
  });
  std::printf("1 MiB read over the message channel: %.1f ms, reply script %zu bytes\n",
              message / 1000, script_size);
  return 0;
}
