#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "shell/bridge.h"

namespace kiv {

// Reads a POST of the "ipc" scheme into a bridge call, checking in order the
// command name, content type, invoke-key header, "Origin", the two callback
// headers and the body. On failure answers the text the page receives with
// status 500. The call's page URL is the "Origin" URL. The body and headers
// move into the call (a body may be 32 MiB).
std::expected<Bridge::Call, std::string> ipc_request_read(IpcRequest&& request);

}  // namespace kiv
