/*
 * Parses absolute URLs and writes them back out in the browser's normalised form. url_parse strips
 * the input and splits off the scheme, fragment, authority, query and path in that order. Hosts go
 * through parse_host, which chooses between IPv6, opaque, IPv4 and domain handling, and each part
 * is then percent-encoded with its own EncodeSet. The result is a Url whose href and origin only
 * join the stored fields, because all normalisation has already happened during parsing.
 */
#include "shell/url.h"

#include <glib.h>

#include <array>
#include <cstdint>
#include <vector>

#include "common/hex.h"
#include "common/utf8.h"

namespace kiv {
namespace {

using Fail = std::unexpected<std::string>;

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::string to_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

// The percent-encode sets, each a superset of the one before it.
enum class EncodeSet { kC0, kFragment, kQuery, kSpecialQuery, kPath, kUserinfo };

// Every set escapes bytes below 0x20 or above 0x7E, so DEL and each byte of a multibyte UTF-8
// sequence are always escaped. The sets differ only in which printable ASCII they add, and the
// later ones reuse earlier ones by recursion.
bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::kC0:
      return false;
    case EncodeSet::kFragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::kQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::kSpecialQuery:
      return in_set(c, EncodeSet::kQuery) || c == '\'';
    case EncodeSet::kPath:
      return in_set(c, EncodeSet::kQuery) || c == '?' || c == '^' || c == '`' || c == '{' ||
             c == '}';
    case EncodeSet::kUserinfo:
      return in_set(c, EncodeSet::kPath) || c == '/' || c == ':' || c == ';' || c == '=' ||
             c == '@' || (c >= '[' && c <= ']') || c == '|';
  }
  return true;
}

// Appends to out rather than returning, so callers can encode straight into Url fields; escapes
// are upper-case hex, e.g. a space under kPath becomes "%20" and byte 0xC3 becomes "%C3".
void encode_into(std::string& out, std::string_view text, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if (in_set(c, set)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
}

// A "%" not followed by two hex digits is copied literally, so "%zz" and a trailing "%4" pass
// through unchanged.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Applied only after percent-decoding and IDN conversion, so it also rejects controls, DEL and any
// "%" that decoding left behind.
bool forbidden_domain_char(unsigned char c) {
  return forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// One IPv4 number: decimal, "0x" hexadecimal or leading-"0" octal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  // An empty part is rejected, but a bare "0x" becomes empty after its prefix and counts as 0;
  // "00" is octal and also gives 0.
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    int digit;
    if (radix == 16 && is_hex(c)) {
      digit = hex_value(c);
    } else if (radix == 8 && c >= '0' && c <= '7') {
      digit = c - '0';
    } else if (radix == 10 && is_digit(c)) {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    // The cap keeps the uint64 from overflowing on long digit strings and is above every limit
    // parse_ipv4 checks (at most 2^32), so such parts are still rejected there.
    if (value > 0xFFFFFFFFull * 256) value = 0xFFFFFFFFull * 256;  // saturate: out of range anyway
  }
  return value;
}

// Always returns at least one element: empty text gives one empty view and adjacent separators
// give empty parts, which lets callers use back() without a check.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

bool ends_in_number(std::string_view domain) {
  auto parts = split(domain, '.');
  // One trailing dot is ignored, so "a.b." is judged by "b"; a host that is only empty parts is
  // not numeric.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  // All digits (even an invalid octal such as "09"), or any valid IPv4 number.
  std::string_view last = parts.back();
  bool digits = !last.empty();
  for (char c : last) digits = digits && is_digit(c);
  return digits || ipv4_number(last).has_value();
}

std::expected<std::string, std::string> parse_ipv4(std::string_view domain) {
  auto parts = split(domain, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return Fail("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return Fail("invalid IPv4 address");
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return Fail("invalid IPv4 address");
  }
  const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return Fail("invalid IPv4 address");
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 255);
    if (shift) out += '.';
  }
  return out;
}

std::expected<std::string, std::string> parse_ipv6(std::string_view in) {
  // Pieces start at zero so the slots skipped by "::" read as zeros; index is the next piece to
  // fill and compress the index where "::" stood.
  std::array<std::uint16_t, 8> pieces{};
  int index = 0;
  int compress = -1;
  std::size_t p = 0;
  const Fail bad("invalid IPv6 address");
  if (p < in.size() && in[p] == ':') {
    if (p + 1 >= in.size() || in[p + 1] != ':') return bad;
    p += 2;
    compress = ++index;
  }
  while (p < in.size()) {
    if (index == 8) return bad;
    // A ":" here means the previous piece's ":" was already consumed, so this is the second of a
    // "::"; a second compression fails.
    if (in[p] == ':') {
      if (compress != -1) return bad;
      ++p;
      compress = ++index;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // At most four hex digits per piece; a fifth digit is not ":" and fails the check below.
    while (length < 4 && p < in.size() && is_hex(in[p])) {
      value = value * 16 + hex_value(in[p]);
      ++p;
      ++length;
    }
    if (p < in.size() && in[p] == '.') {
      if (length == 0) return bad;
      p -= length;
      if (index > 6) return bad;
      int seen = 0;
      while (p < in.size()) {
        int ipv4_piece = -1;
        if (seen > 0) {
          if (in[p] == '.' && seen < 4) {
            ++p;
          } else {
            return bad;
          }
        }
        if (p >= in.size() || !is_digit(in[p])) return bad;
        while (p < in.size() && is_digit(in[p])) {
          int digit = in[p] - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = digit;
          } else if (ipv4_piece == 0) {
            return bad;
          } else {
            ipv4_piece = ipv4_piece * 10 + digit;
          }
          if (ipv4_piece > 255) return bad;
          ++p;
        }
        pieces[index] = static_cast<std::uint16_t>(pieces[index] * 0x100 + ipv4_piece);
        ++seen;
        if (seen == 2 || seen == 4) ++index;
      }
      if (seen != 4) return bad;
      break;
    }
    // A single trailing ":" fails, since a piece must follow it.
    if (p < in.size() && in[p] == ':') {
      ++p;
      if (p >= in.size()) return bad;
    } else if (p < in.size()) {
      return bad;
    }
    pieces[index++] = static_cast<std::uint16_t>(value);
  }
  // Moves the pieces written after the "::" to the end of the array; e.g. "1::2" ends as
  // 1,0,0,0,0,0,0,2. Without compression exactly eight pieces are required.
  if (compress != -1) {
    int swaps = index - compress;
    index = 7;
    while (index != 0 && swaps > 0) {
      std::swap(pieces[index], pieces[compress + swaps - 1]);
      --index;
      --swaps;
    }
  } else if (index != 8) {
    return bad;
  }
  // The first longest run of two or more zero pieces is written as "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    // The strict comparison keeps the first of equal runs, and best_len starting at 1 means a lone
    // zero piece is written as "0", not "::".
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  // Because each written piece already adds its trailing ":", a run in the middle only needs one
  // more ":", e.g. 1,0,...,0,2 gives "[1::2]"; a run at index 0 needs both.
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && pieces[i] == 0) continue;
    ignore0 = false;
    if (i == best) {
      out += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string hex;
    unsigned v = pieces[i];
    // Lower-case hex with no leading zeros; a zero piece still yields "0".
    do {
      hex.insert(hex.begin(), kHex[v & 15]);
      v >>= 4;
    } while (v);
    out += hex;
    if (i != 7) out += ':';
  }
  return out + "]";
}

struct Host {
  HostKind kind;
  std::string text;
};

// Bracketed input is IPv6, non-special schemes keep an opaque host, and special schemes get domain
// or IPv4 handling.
std::expected<Host, std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']') return Fail("invalid IPv6 address");
    auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) return Fail(v6.error());
    return Host{HostKind::kIpv6, *v6};
  }
  // Opaque hosts are kept as written apart from escaping controls and non-ASCII bytes; an empty
  // one becomes kEmpty rather than an error.
  if (!special) {
    for (unsigned char c : input) {
      if (forbidden_host_char(c)) return Fail("invalid host character");
    }
    std::string out;
    encode_into(out, input, EncodeSet::kC0);
    return Host{out.empty() ? HostKind::kEmpty : HostKind::kOpaque, out};
  }
  // Percent-escapes are decoded before any checks, so "%41" becomes "a" after lower-casing. Pure
  // ASCII is only lower-cased; anything else goes through GLib's g_hostname_to_ascii, which
  // returns a new string or NULL and must be freed with g_free.
  const std::string domain = utf8_lossy(percent_decode(input));
  std::string ascii;
  bool plain = true;
  for (unsigned char c : domain) plain = plain && c < 0x80;
  if (plain) {
    ascii = to_lower(domain);
  } else {
    gchar* converted = g_hostname_to_ascii(domain.c_str());
    if (!converted) return Fail("invalid international domain name");
    ascii = converted;
    g_free(converted);
  }
  if (ascii.empty()) return Fail("empty host");
  for (unsigned char c : ascii) {
    if (forbidden_domain_char(c)) return Fail("invalid domain character");
  }
  // A numeric last label commits to IPv4: if parsing fails, the host fails instead of falling back
  // to a domain.
  if (ends_in_number(ascii)) {
    auto v4 = parse_ipv4(ascii);
    if (!v4) return Fail(v4.error());
    return Host{HostKind::kIpv4, *v4};
  }
  return Host{HostKind::kDomain, ascii};
}

bool single_dot(std::string_view s) { return s == "." || to_lower(s) == "%2e"; }
bool double_dot(std::string_view s) {
  const std::string l = to_lower(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Appends the path text's segments to the URL's path list, resolving dot
// segments as it goes.
void parse_path(std::string_view text, bool special, std::vector<std::string>& segments) {
  std::size_t start = 0;
  for (;;) {
    std::size_t end = start;
    while (end < text.size() && text[end] != '/' && !(special && text[end] == '\\')) ++end;
    const std::string_view segment = text.substr(start, end - start);
    const bool last = end >= text.size();
    // ".." pops the previous segment; as the final segment it also leaves an empty one so the path
    // keeps its trailing slash, e.g. "a/b/.." gives "/a/".
    if (double_dot(segment)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      std::string encoded;
      encode_into(encoded, segment, EncodeSet::kPath);
      segments.push_back(std::move(encoded));
    }
    if (last) return;
    start = end + 1;
  }
}

}  // namespace

bool url_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

std::expected<Url, std::string> url_parse(std::string_view raw) {
  // Leading and trailing controls and spaces go, tabs and newlines anywhere.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string cleaned;
  for (char c : raw) {
    if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
  }
  const std::string text = utf8_lossy(cleaned);
  std::string_view rest = text;

  Url url;
  // A scheme needs a leading letter followed by letters, digits, "+", "-" or "." up to a ":";
  // anything else is treated as relative. E.g. "C:\x" has scheme "c".
  if (rest.empty() || !is_alpha(rest[0])) return Fail("relative URL without a base");
  std::size_t colon = 0;
  while (colon < rest.size() && (is_alpha(rest[colon]) || is_digit(rest[colon]) ||
                                 rest[colon] == '+' || rest[colon] == '-' || rest[colon] == '.')) {
    ++colon;
  }
  if (colon >= rest.size() || rest[colon] != ':') return Fail("relative URL without a base");
  url.scheme = to_lower(rest.substr(0, colon));
  rest.remove_prefix(colon + 1);
  const bool special = url_special_scheme(url.scheme);
  auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };

  // Query and fragment come off the end first; neither can hold the other's start.
  std::string_view fragment, query;
  bool has_fragment = false, has_query = false;
  // The fragment is cut first, so a "?" inside it stays part of the fragment.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
    has_fragment = true;
  }

  bool has_authority = false;
  bool opaque_path = false;
  if (special) {
    // Any number of slashes, either kind, before the authority.
    std::size_t slashes = 0;
    while (slashes < rest.size() && is_slash(rest[slashes])) ++slashes;
    if (url.scheme == "file") {
      has_authority = slashes >= 2;
      rest.remove_prefix(has_authority ? 2 : 0);
    } else {
      has_authority = true;
      rest.remove_prefix(slashes);
    }
  } else if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
    has_authority = true;
    rest.remove_prefix(2);
  } else if (rest.empty() || rest[0] != '/') {
    opaque_path = true;
  }

  // The first "?" ends the authority as well as the path.
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
    has_query = true;
  }

  if (has_authority) {
    std::size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end])) ++end;
    std::string_view authority = rest.substr(0, end);
    rest.remove_prefix(end);
    // The last "@" splits, so earlier ones stay in the username and are escaped as "%40"; the
    // first ":" in the credentials separates the password.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view credentials = authority.substr(0, at);
      authority.remove_prefix(at + 1);
      if (authority.empty()) return Fail("empty host");
      if (url.scheme == "file") return Fail("invalid host character");
      auto split_at = credentials.find(':');
      encode_into(url.username, credentials.substr(0, split_at), EncodeSet::kUserinfo);
      if (split_at != std::string_view::npos) {
        encode_into(url.password, credentials.substr(split_at + 1), EncodeSet::kUserinfo);
      }
    }
    // The port starts at the last ":" outside brackets.
    std::string_view host_text = authority;
    std::optional<std::string_view> port_text;
    bool in_brackets = false;
    // Brackets are tracked so the colons of an IPv6 literal are not taken as the port separator,
    // e.g. "[::1]:8080".
    for (std::size_t i = 0; i < authority.size(); ++i) {
      if (authority[i] == '[') in_brackets = true;
      if (authority[i] == ']') in_brackets = false;
      if (authority[i] == ':' && !in_brackets) {
        host_text = authority.substr(0, i);
        port_text = authority.substr(i + 1);
        break;
      }
    }
    // An empty host is rejected for special non-file schemes, and elsewhere when a port or
    // credentials would need it.
    if (host_text.empty()) {
      if (special && url.scheme != "file") return Fail("empty host");
      if (port_text || !url.username.empty() || !url.password.empty()) {
        return Fail("empty host");
      }
      url.host_kind = HostKind::kEmpty;
    } else {
      auto host = parse_host(host_text, special);
      if (!host) return Fail(host.error());
      url.host_kind = host->kind;
      url.host = std::move(host->text);
      if (url.scheme == "file" && url.host == "localhost") {
        url.host_kind = HostKind::kEmpty;
        url.host.clear();
      }
    }
    if (port_text && !port_text->empty()) {
      if (url.scheme == "file") return Fail("invalid port number");
      std::uint32_t port = 0;
      for (char c : *port_text) {
        if (!is_digit(c)) return Fail("invalid port number");
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        if (port > 65535) return Fail("invalid port number");
      }
      if (default_port(url.scheme) != port) url.port = static_cast<std::uint16_t>(port);
    }
  } else if (url.scheme == "file") {
    url.host_kind = HostKind::kEmpty;
  }

  if (opaque_path) {
    encode_into(url.path, rest, EncodeSet::kC0);
  } else {
    std::vector<std::string> segments;
    if (!rest.empty()) {
      // The leading slash is dropped because each segment gets its own "/" when joined; a special
      // URL with no path becomes "/".
      parse_path(rest.substr(is_slash(rest[0]) ? 1 : 0), special, segments);
    } else if (special) {
      segments.emplace_back();
    }
    for (const auto& segment : segments) url.path += "/" + segment;
  }
  if (has_query) {
    url.query.emplace();
    // Special schemes also escape the apostrophe in the query.
    encode_into(*url.query, query, special ? EncodeSet::kSpecialQuery : EncodeSet::kQuery);
  }
  if (has_fragment) {
    url.fragment.emplace();
    encode_into(*url.fragment, fragment, EncodeSet::kFragment);
  }
  return url;
}

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host_kind != HostKind::kNone) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += host;
    if (port) out += ":" + std::to_string(*port);
  } else if (path.size() >= 2 && path[0] == '/' && path[1] == '/') {
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::string Url::origin() const {
  // A blob URL's origin is that of the URL held in its path, but only when that inner URL is http
  // or https; anything else is "null".
  if (scheme == "blob") {
    auto inner = url_parse(path);
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
    return "null";
  }
  if (!url_special_scheme(scheme) || scheme == "file") return "null";
  std::string out = scheme + "://" + host;
  if (port) out += ":" + std::to_string(*port);
  return out;
}

}  // namespace kiv
