#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "support/temp_dir.h"

namespace kiv::test {

// What the test server answers for one path.
struct HttpRoute {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string body_file;               // when set, the body is this file's bytes
  bool no_length = false;              // send no Content-Length of its own
  std::optional<std::size_t> cut;      // send only this many body bytes, then close
  std::size_t chunk = 0;               // write the body in pieces of this size
  double pause = 0;                    // seconds to wait after each piece
};

inline HttpRoute http_route(int status, std::string body = {},
                            std::vector<std::pair<std::string, std::string>> headers = {}) {
  HttpRoute route;
  route.status = status;
  route.body = std::move(body);
  route.headers = std::move(headers);
  return route;
}

// A real HTTP server (HTTPS with `tls`, with a certificate for 127.0.0.1 made
// by openssl) run by python3 on a free port of 127.0.0.1 for the life of the
// object.
class HttpTestServer {
 public:
  explicit HttpTestServer(bool tls = false);
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  // The base address, e.g. "http://127.0.0.1:4321", followed by `path`.
  std::string url(const std::string& path = "") const;
  std::uint16_t port() const { return port_; }
  // The certificate to trust for the TLS server.
  std::string ca_file() const { return (dir_ / "cert.pem").string(); }
  // Sets what a path answers (the path as the request line carries it).
  void route(const std::string& path, const HttpRoute& route);
  // Every request so far: {"method", "path", "headers": {name: value}}.
  std::vector<Json> requests() const;

 private:
  TempDir dir_;
  Json routes_ = Json::object();
  bool tls_;
  int pid_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace kiv::test
