#include "ai/local_http.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "ai/http_reply.h"
#include "platform/loopback.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }
std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A loopback server for one connection: it reads the request (head and
// Content-Length body), sends the pieces of a crafted reply with pauses
// between them, and closes.
class CannedServer {
 public:
  struct Piece {
    std::string bytes;
    std::chrono::milliseconds pause_before{0};
  };

  explicit CannedServer(std::vector<Piece> pieces) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "listener: " << errno;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, pieces = std::move(pieces)] { serve(pieces); });
  }
  ~CannedServer() {
    thread_.join();
    ::close(listener_);
  }

  std::uint16_t port() const { return port_; }
  // What the client sent; read it only after the exchange.
  const std::string& request() const { return request_; }

 private:
  void serve(const std::vector<Piece>& pieces) {
    const int conn = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) return;
    char buffer[65536];
    for (;;) {
      const auto end = request_.find("\r\n\r\n");
      if (end != std::string::npos) {
        const auto at = request_.find("Content-Length: ");
        const std::size_t length =
            at == std::string::npos ? 0 : std::stoul(request_.substr(at + 16));
        if (request_.size() >= end + 4 + length) break;
      }
      const ssize_t n = ::recv(conn, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request_.append(buffer, static_cast<std::size_t>(n));
    }
    for (const Piece& piece : pieces) {
      std::this_thread::sleep_for(piece.pause_before);
      if (::send(conn, piece.bytes.data(), piece.bytes.size(), MSG_NOSIGNAL) < 0) break;
    }
    ::close(conn);
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::string request_;
  std::thread thread_;
};

// What the exchange answered, as one comparable text.
std::string outcome(const Result<Bytes>& result) {
  return result ? "body:" + text_of(*result) : "error:" + result.error().text();
}

std::string exchange(const std::string& reply) {
  CannedServer server({{reply}});
  return outcome(local_http_request(server.port(), "k", "GET", "/health", {}, 5));
}

TEST(LocalHttp, RepliesAreSplitReadAndDecoded) {
  struct Case {
    const char* name;
    std::string reply;
    std::string expected;
  };
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
  const Case cases[] = {
      {"empty body", ok + "Content-Length: 0\r\n\r\n", "body:"},
      {"body kept whole", ok + "\r\n{\"a\":1}\r\n", "body:{\"a\":1}\r\n"},
      {"content length not used", ok + "Content-Length: 2\r\n\r\nabcdef", "body:abcdef"},
      {"other status", "HTTP/1.1 404 Not Found\r\n\r\nmissing", "error:engine 404"},
      {"plus sign", "HTTP/1.1 +200 OK\r\n\r\nx", "body:x"},
      {"leading zero", "HTTP/1.1 0200 OK\r\n\r\nx", "body:x"},
      {"leading zeros dropped in the text", "HTTP/1.1 0503 Busy\r\n\r\n", "error:engine 503"},
      {"no-break space separates", "HTTP/1.1\u00a0200\r\n\r\nx", "body:x"},
      {"beyond 16 bits", "HTTP/1.1 70000 OK\r\n\r\nx", "error:no status"},
      {"minus sign", "HTTP/1.1 -200 OK\r\n\r\nx", "error:no status"},
      {"lone plus", "HTTP/1.1 + OK\r\n\r\nx", "error:no status"},
      {"letters", "HTTP/1.1 OK\r\n\r\nx", "error:no status"},
      {"one word", "HTTP/1.1\r\n\r\nx", "error:no status"},
      {"nothing sent", "", "error:no answer"},
      {"head never ends", ok + "Content-Length: 3\r\nabc", "error:no answer"},
      {"shorter than the head end", "\r\n\r", "error:no answer"},
      {"chunked", ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "body:hello"},
      {"chunked in capitals",
       "HTTP/1.1 200 OK\r\nTRANSFER-ENCODING: CHUNKED\r\n\r\n3\r\nabc\r\n0\r\n\r\n", "body:abc"},
      {"no space after the colon", ok + "Transfer-Encoding:chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       "body:3\r\nabc\r\n0\r\n\r\n"},
      {"several chunks, extension, trailer",
       ok + "Transfer-Encoding: chunked\r\n\r\n2;x=y\r\nab\r\n1a\r\nabcdefghijklmnopqrstuvwxyz\r\n"
            "0\r\nTrailer: 1\r\n\r\n",
       "body:ababcdefghijklmnopqrstuvwxyz"},
      {"size with plus and spaces",
       ok + "Transfer-Encoding: chunked\r\n\r\n +3 \r\nabc\r\n0\r\n\r\n", "body:abc"},
      {"last chunk cut short", ok + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n9\r\nabc",
       "body:abc"},
      {"no final chunk", ok + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", "body:abc"},
      {"bad size", ok + "Transfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n",
       "error:bad chunk"},
      {"empty size line", ok + "Transfer-Encoding: chunked\r\n\r\n\r\nabc\r\n", "error:bad chunk"},
      {"negative size", ok + "Transfer-Encoding: chunked\r\n\r\n-3\r\nabc\r\n", "error:bad chunk"},
      {"size beyond 64 bits", ok + "Transfer-Encoding: chunked\r\n\r\n10000000000000000\r\nabc\r\n",
       "error:bad chunk"},
      {"bad chunk before the status test",
       "HTTP/1.1 500 Error\r\nTransfer-Encoding: chunked\r\n\r\nq\r\n", "error:bad chunk"},
      {"chunked error status",
       "HTTP/1.1 401 No\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nno\r\n0\r\n\r\n",
       "error:engine 401"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(exchange(c.reply), c.expected) << c.name;
  }
}

TEST(LocalHttp, RequestHeadIsFixedAndTheBodyFollowsUnchanged) {
  struct Case {
    const char* method;
    const char* path;
    std::string body;
  };
  const Case cases[] = {
      {"GET", "/health", ""},
      {"POST", "/v1/chat/completions", std::string("{\"x\":\"\0\xff\"}", 11)},
  };
  for (const Case& c : cases) {
    CannedServer server({{"HTTP/1.1 200 OK\r\n\r\n"}});
    const Bytes body = bytes_of(c.body);
    EXPECT_EQ(outcome(local_http_request(server.port(), "0123456789abcdef0123456789abcdef",
                                         c.method, c.path, body, 5)),
              "body:");
    EXPECT_EQ(server.request(), std::string(c.method) + " " + c.path +
                                    " HTTP/1.1\r\n"
                                    "Host: 127.0.0.1\r\n"
                                    "Authorization: Bearer 0123456789abcdef0123456789abcdef\r\n"
                                    "Content-Type: application/json\r\n"
                                    "Content-Length: " +
                                    std::to_string(c.body.size()) +
                                    "\r\n"
                                    "Connection: close\r\n\r\n" +
                                    c.body);
  }
}

TEST(LocalHttp, TheReceiveTimeOutBoundsEachWaitNotTheExchange) {
  // Six pieces 300 ms apart take longer than the one-second time-out in all.
  std::vector<CannedServer::Piece> trickle = {{"HTTP/1.1 200 OK\r\n\r\n"}};
  for (char c : std::string("slowly")) trickle.push_back({std::string(1, c), 300ms});
  {
    CannedServer server(trickle);
    EXPECT_EQ(outcome(local_http_request(server.port(), "k", "GET", "/health", {}, 1)),
              "body:slowly");
  }
  {
    CannedServer server({{"HTTP/1.1 200 OK\r\n\r\nsome"}, {"late", 1500ms}});
    EXPECT_EQ(outcome(local_http_request(server.port(), "k", "GET", "/health", {}, 1)),
              "error:Connection timed out (os error 110)");
  }
}

TEST(LocalHttp, ConnectionFailuresAnswerTheSystemsTextOrTheTimeOut) {
  auto port = platform::free_loopback_port();
  ASSERT_TRUE(port);
  EXPECT_EQ(outcome(local_http_request(*port, "k", "GET", "/health", {}, 5)),
            "error:Connection refused (os error 111)");

  // A listener that never accepts, with its queue already full, lets the
  // next handshake go unanswered.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  std::vector<platform::Fd> fillers;
  for (int i = 0; i < 4; ++i) {
    auto filler = platform::connect_loopback(ntohs(address.sin_port), 200ms);
    if (!filler) break;
    fillers.push_back(std::move(*filler));
  }
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(outcome(local_http_request(ntohs(address.sin_port), "k", "GET", "/health", {}, 5)),
            "error:connection timed out");
  EXPECT_GE(std::chrono::steady_clock::now() - before, 1900ms);
  ::close(listener);
}

TEST(HttpReply, ChunkedBodiesCutAnywhereKeepTheWholeChunksBeforeTheCut) {
  const std::string body = "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n";
  for (std::size_t cut = 0; cut <= body.size(); ++cut) {
    const auto decoded = chunked_decode(bytes_of(body.substr(0, cut)));
    ASSERT_TRUE(decoded) << cut;
    std::string expected;
    if (cut >= 8) expected += "hello";
    if (cut >= 19) expected += " world";
    EXPECT_EQ(text_of(*decoded), expected) << "cut at " << cut;
  }
}

}  // namespace
}  // namespace kiv
