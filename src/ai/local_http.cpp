#include "ai/local_http.h"

#include "ai/http_reply.h"
#include "platform/loopback.h"

namespace kiv {
namespace {

std::string request_head(std::string_view key, std::string_view method, std::string_view path,
                         std::size_t body_size) {
  std::string head;
  head.reserve(200);
  head.append(method).append(" ").append(path).append(" HTTP/1.1\r\n");
  head.append("Host: 127.0.0.1\r\n");
  head.append("Authorization: Bearer ").append(key).append("\r\n");
  head.append("Content-Type: application/json\r\n");
  head.append("Content-Length: ").append(std::to_string(body_size)).append("\r\n");
  head.append("Connection: close\r\n\r\n");
  return head;
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

Result<Bytes> local_http_request(std::uint16_t port, std::string_view key, std::string_view method,
                                 std::string_view path, std::span<const std::uint8_t> body,
                                 unsigned receive_timeout_s) {
  // The socket closes on every path when `socket` goes out of scope.
  auto socket = platform::connect_loopback(port, kLocalConnectLimit);
  if (!socket) {
    if (socket.error().timed_out) return fail("connection timed out");
    return fail_os(socket.error().error);
  }
  const auto timeout = std::chrono::seconds(receive_timeout_s == 0 ? 1 : receive_timeout_s);
  if (auto set = platform::set_receive_timeout(*socket, timeout); !set) return fail_os(set.error());

  // The head goes out on its own so that a large body is never copied into it.
  const std::string head = request_head(key, method, path, body.size());
  if (auto sent = platform::send_all(*socket, as_bytes(head)); !sent) return fail_os(sent.error());
  if (auto sent = platform::send_all(*socket, body); !sent) return fail_os(sent.error());

  Bytes reply;
  constexpr std::size_t kReadStep = 64 * 1024;
  for (;;) {
    const std::size_t filled = reply.size();
    reply.resize(filled + kReadStep);
    auto got = platform::receive_some(*socket, std::span(reply).subspan(filled));
    if (!got) return fail_os(got.error());
    reply.resize(filled + *got);
    if (*got == 0) break;
  }
  return http_reply_body(std::move(reply));
}

}  // namespace kiv
