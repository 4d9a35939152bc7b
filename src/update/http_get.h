#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "common/command_error.h"

namespace kiv {

struct HttpGetOptions {
  std::string accept;      // the "Accept" header
  std::string user_agent;  // the "User-Agent" header
  // A certificate file to trust instead of the system's store; empty in the
  // program, set by tests that serve HTTPS with a certificate of their own.
  std::string ca_file;
  // A PEM certificate trusted instead of the system's store, but only for
  // requests whose address names `trusted_host`; empty in a release build,
  // where only the system's store counts. A redirect keeps the trust of the
  // address the request started with.
  std::string trusted_pem;
  std::string trusted_host;
  // A transfer (the connection, the wait for the reply and its body) that
  // receives nothing for this many seconds fails; 0: no limit.
  long stall_seconds = 0;
};

// The failure text of a transfer that stalled for `seconds`.
std::string http_stalled_text(long seconds);
// The failure text of an https request redirected to another scheme.
inline constexpr const char* kHttpsRedirectLeft =
    "the update server redirected a secure address to one that is not https";

// The final response (after redirects) as it starts.
struct HttpStart {
  long status = 0;
  std::optional<std::string> content_length;  // the raw header value
};

// Sends one GET over http or https, following redirects (from an https
// address only to https ones), through the proxy the environment names
// (upper- and lower-case variables alike). `on_start` runs once for the final
// response, before its first body byte (or at the end when it has none);
// answering false drops the rest of the body, which is no failure. Each body
// chunk then goes to `on_chunk` as it arrives; answering false drops the rest
// the same way. Answers the final status, or the HTTP client's text for a
// transport failure, including a body that breaks off.
Result<long> http_get(const std::string& url, const HttpGetOptions& options,
                      const std::function<bool(const HttpStart&)>& on_start,
                      const std::function<bool(std::span<const std::uint8_t>)>& on_chunk);

// The standard reason phrase of a status code ("Not Found"), or empty.
std::string http_reason_phrase(long status);

}  // namespace kiv
