#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "shell/bridge.h"

namespace kiv {

// A POST of the "ipc" scheme read up to its headers and body.
struct IpcCall {
  Bridge::Call call;  // all but the headers and the body
  std::string key;    // the invoke-key header's value
  HeaderWalk headers;
  BodyReader body;
  bool raw = false;  // the body is kept as bytes, not read as JSON
};

// Reads a POST of the "ipc" scheme without its headers and body, checking in
// order the size of the headers (at most kMaxHeaderBytes), the command name,
// content type, invoke-key header, "Origin", the two callback headers and
// whether the content type is one the bridge reads; it looks up only those
// headers, and copies no other. On failure answers the text the page
// receives with status 500. The call's page URL is the "Origin" URL. The
// headers' walk and the body's reader move into the call.
std::expected<IpcCall, std::string> ipc_request_read(IpcRequest&& request);

// Copies every header of the call, in arrival order: only once it has the
// key and the grants.
Headers ipc_headers_copy(const IpcCall& call);

// Reads the call's body, at most kMaxBodyBytes: raw bytes, empty or not, or
// one JSON value (an empty body is an empty object) of at most kMaxJsonDepth
// levels. On failure answers the text the page receives with status 500.
std::expected<Body, std::string> ipc_body_read(IpcCall& call);

}  // namespace kiv
