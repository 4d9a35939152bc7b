#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kiv {

// What kind of host a parsed URL has.
enum class HostKind { kNone, kDomain, kIpv4, kIpv6, kOpaque, kEmpty };

// An absolute URL parsed the way browsers parse it: scheme and domain lower
// case, domains in their ASCII form, IP addresses in their canonical text,
// default ports dropped, dot segments of special URLs resolved, and the parts
// percent-encoded as browsers encode them.
struct Url {
  std::string scheme;    // lower case, without ":"
  std::string username;  // percent-encoded
  std::string password;  // percent-encoded
  HostKind host_kind = HostKind::kNone;
  std::string host;                     // serialised: "[::1]" for IPv6, "" when none
  std::optional<std::uint16_t> port;    // none when absent or the scheme's default
  std::string path;                     // "/a/b" for hierarchical URLs, opaque text otherwise
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  // The whole URL written out again.
  std::string href() const;
  // "scheme://host[:port]" for hierarchical URLs with a host, else "null".
  std::string origin() const;
};

// Parses an absolute URL (no base). On failure answers a short English text
// naming the first fault found, such as "relative URL without a base".
std::expected<Url, std::string> url_parse(std::string_view input);

// True for the schemes with hierarchical authority-based URLs (http, https, ws,
// wss, ftp, file).
bool url_special_scheme(std::string_view scheme);

}  // namespace kiv
