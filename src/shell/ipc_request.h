#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shell/bridge.h"

namespace kiv {

// Reads a POST of the "ipc" scheme into a bridge call, checking in order the
// command name, content type, invoke-key header, "Origin", the two callback
// headers and the body. On failure answers the text the page receives with
// status 500. The call's page URL is the "Origin" URL.
std::expected<Bridge::Call, std::string> ipc_request_read(const IpcRequest& request);

// True when every byte is a tab or lies between 0x20 and 0x7E.
bool visible_ascii(std::string_view value);

// A decimal number of at most 32 bits: digits with one optional leading "+".
std::optional<std::uint32_t> parse_u32(std::string_view text);

}  // namespace kiv
