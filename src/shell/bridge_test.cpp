#include "shell/bridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>

#include "shell/grants.h"
#include "shell/page_names.h"
#include "support/test_app.h"

namespace kiv {
namespace {

constexpr std::string_view kKey = "0123456789abcdefghij";

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string header_of(const IpcResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    if (ascii_iequals(key, name)) return value;
  }
  return "<none>";
}

// A bridge over a test application whose web host is kiv.example.
struct BridgeFixture {
  test::TestApp test;
  GrantTable grants = grant_table_build("kiv.example", std::nullopt);
  Bridge bridge{test.app, grants, std::string(kKey)};

  IpcRequest post(std::string command, std::string body = "{}",
                  std::string origin = "https://kiv.example") {
    IpcRequest request;
    request.method = "POST";
    request.url = "ipc://localhost/" + command;
    request.headers.add("Content-Type", "application/json");
    request.headers.add(std::string(kCallbackHeader), "11");
    request.headers.add(std::string(kErrorHeader), "22");
    request.headers.add(std::string(kInvokeKeyHeader), std::string(kKey));
    if (!origin.empty()) request.headers.add("Origin", origin);
    request.body.assign(body.begin(), body.end());
    request.window_label = "main";
    request.page_url = origin + "/pdf";
    return request;
  }

  // The response, or none when the bridge never answered.
  std::optional<IpcResponse> send(IpcRequest request) {
    auto promise = std::make_shared<std::promise<IpcResponse>>();
    auto future = promise->get_future();
    bridge.handle_ipc(std::move(request), [promise](IpcResponse r) { promise->set_value(r); });
    if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return std::nullopt;
    return future.get();
  }
};

TEST(Bridge, GrantedCommandReachesTheCommandTable) {
  BridgeFixture f;
  auto response = f.send(f.post("kiv_folder"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(header_of(*response, "x-kiv-status"), "ok");
  EXPECT_EQ(response->content_type, "application/json");
  EXPECT_EQ(text_of(response->body), "\"" + f.test.root().string() + "\"");
}

}  // namespace
}  // namespace kiv
