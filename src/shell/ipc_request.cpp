/*
 * Turns an ipc-scheme request into a bridge call in stages. ipc_request_read checks the total
 * header size and takes the command from the URL path. It reads only the content type, invoke key,
 * Origin and the two callback headers, through header_find, which walks the request's headers
 * without copying them. It then moves the header walk and the body reader into the IpcCall.
 * ipc_headers_copy and ipc_body_read use these later, and the body reader is used once and then
 * dropped. Every failure is a text meant for the page.
 */
#include "shell/ipc_request.h"

#include "common/hex.h"
#include "common/utf8.h"
#include "shell/body_limits.h"
#include "shell/http_text.h"
#include "shell/page_json.h"
#include "shell/page_names.h"
#include "shell/url.h"

namespace kiv {
namespace {

using Fail = std::unexpected<std::string>;

// Strips only spaces and tabs, from both ends.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

struct MediaType {
  std::string essence;  // lower case "type/subtype"
  bool has_parameters = false;
};

// A media type: a token type, "/", a token subtype, then parameters.
std::optional<MediaType> parse_media_type(std::string_view text) {
  text = trim(text);
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view type = text.substr(0, slash);
  std::string_view rest = text.substr(slash + 1);
  const std::size_t semicolon = rest.find(';');
  const std::string_view subtype = trim(rest.substr(0, semicolon));
  if (!http_token(type) || !http_token(subtype)) return std::nullopt;
  MediaType media;
  // The essence is lower-cased ASCII, so Application/JSON; charset=utf-8 gives application/json
  // with has_parameters set, which the caller then refuses.
  for (char c : std::string(type) + "/" + std::string(subtype)) {
    media.essence += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  }
  media.has_parameters = semicolon != std::string_view::npos;
  return media;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A % must be followed by two hex digits to be decoded; otherwise it is kept as it is, so %zz
    // and a trailing %4 stay unchanged.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The first value of the header, or none; the header stays where it is.
std::optional<std::string_view> header_find(const HeaderWalk& headers, std::string_view name) {
  std::optional<std::string_view> found;
  if (headers) {
    headers([&found, name](std::string_view key, std::string_view value) {
      // Names match without regard to ASCII case and only the first match is kept, so when two
      // Origin headers arrive the first one is used.
      if (!found && ascii_iequals(key, name)) found = value;
    });
  }
  return found;
}

std::size_t header_bytes(const HeaderWalk& headers) {
  std::size_t bytes = 0;
  if (headers) {
    headers([&bytes](std::string_view key, std::string_view value) {
      // Counts the bytes of names and values only, without separators.
      bytes += key.size() + value.size();
    });
  }
  return bytes;
}

std::expected<std::uint32_t, std::string> callback_header(const HeaderWalk& headers,
                                                          std::string_view name) {
  auto value = header_find(headers, name);
  if (!value) return Fail("missing " + std::string(name) + " header");
  if (!visible_ascii(*value)) return Fail(std::string(name) + " header value must be a string");
  // parse_u32 accepts one leading + and at most 32 bits, so +12 gives 12 while 12a and 4294967296
  // fail.
  auto number = parse_u32(*value);
  if (!number) return Fail(std::string(name) + " header value must be a numeric string");
  return *number;
}

}  // namespace

std::expected<IpcCall, std::string> ipc_request_read(IpcRequest&& request) {
  IpcCall read;
  Bridge::Call& call = read.call;

  // A page can send headers of any size: they are measured where WebKit
  // keeps them, before any of them is copied.
  if (header_bytes(request.headers) > kMaxHeaderBytes) return Fail(kHeadersTooLarge);

  // The command is the path without its leading "/", percent-decoded.
  auto url = url_parse(request.url);
  if (!url) return Fail(url.error());
  std::string_view path = url->path;
  // A path of /kiv_list gives the command kiv_list; a path without the slash is taken whole.
  if (path.starts_with('/')) path.remove_prefix(1);
  call.cmd = utf8_lossy(percent_decode(path));

  // With no Content-Type, or one that is not visible ASCII, this default makes the body raw bytes.
  std::string content_type = "application/octet-stream";
  if (auto value = header_find(request.headers, "Content-Type"); value && visible_ascii(*value)) {
    content_type = std::string(*value);
  }
  const auto media = parse_media_type(content_type);
  if (!media) return Fail("unknown content type");

  auto key = header_find(request.headers, kInvokeKeyHeader);
  if (!key) return Fail("missing " + std::string(kInvokeKeyHeader) + " header");
  if (!visible_ascii(*key)) {
    return Fail(std::string(kInvokeKeyHeader) + " header value must be a string");
  }
  read.key = std::string(*key);

  auto origin = header_find(request.headers, "Origin");
  if (!origin) return Fail("missing Origin header");
  if (!visible_ascii(*origin)) return Fail("Origin header value must be a string");
  // The Origin must parse as a URL, but the call stores the header's text rather than the parsed
  // form.
  if (!url_parse(*origin)) return Fail("Origin header is not a valid URL");
  call.page_url = std::string(*origin);

  auto callback = callback_header(request.headers, kCallbackHeader);
  if (!callback) return Fail(callback.error());
  call.callback = *callback;
  auto error = callback_header(request.headers, kErrorHeader);
  if (!error) return Fail(error.error());
  call.error = *error;

  // Parameters make another type: only the bare types are read.
  read.raw = !media->has_parameters && media->essence == "application/octet-stream";
  // Only two bare types pass: application/octet-stream sets raw and application/json is read as
  // JSON. Any other type, or either one with parameters, fails here, after every header check has
  // passed.
  if (!read.raw && (media->has_parameters || media->essence != "application/json")) {
    return Fail("content type " + content_type + " is not implemented");
  }

  // Nothing is moved until every check has passed, so a failed read leaves the request's body and
  // headers in the request.
  read.body = std::move(request.body);
  read.headers = std::move(request.headers);
  call.window_label = std::move(request.window_label);
  return read;
}

Headers ipc_headers_copy(const IpcCall& call) {
  Headers headers;
  if (call.headers) {
    call.headers([&headers](std::string_view name, std::string_view value) {
      headers.add(std::string(name), std::string(value));
    });
  }
  return headers;
}

std::expected<Body, std::string> ipc_body_read(IpcCall& call) {
  // A missing reader counts as empty bytes; a reader that gives none is taken as a body over
  // kMaxBodyBytes.
  std::optional<Bytes> bytes = call.body ? call.body(kMaxBodyBytes) : Bytes();
  // Dropping the reader means the body is read at most once: a second call sees an empty body.
  call.body = nullptr;
  if (!bytes) return Fail(kBodyTooLarge);
  if (call.raw) return Body(std::move(*bytes));
  // An empty body that is not raw becomes an empty JSON object rather than a parse error.
  if (bytes->empty()) return Body(Json::object());
  auto json = page_json_parse(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!json) return Fail(std::move(json.error()));
  return Body(std::move(*json));
}

}  // namespace kiv
