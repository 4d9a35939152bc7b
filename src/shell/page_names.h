#pragma once

#include <string_view>

namespace kiv {

// The names the pages are written against. The page scripts spell the same
// names; a test keeps both sides in step.
inline constexpr std::string_view kPageObject = "__KIV_BRIDGE__";  // window.__KIV_BRIDGE__
inline constexpr std::string_view kInShellFlag = "__KIV_SHELL__";  // window.__KIV_SHELL__ === true
inline constexpr std::string_view kCallbackHeader = "x-kiv-callback";
inline constexpr std::string_view kErrorHeader = "x-kiv-error";
inline constexpr std::string_view kInvokeKeyHeader = "x-kiv-invoke-key";
inline constexpr std::string_view kReplyStatusHeader = "x-kiv-status";
inline constexpr std::string_view kKeyField = "kivInvokeKey";
inline constexpr std::string_view kSerializeHook = "__kivSerialize";
inline constexpr std::string_view kChannelDataCommand = "__kiv_channel_data";
inline constexpr std::string_view kChannelIdHeader = "x-kiv-channel-id";
// Where the page sends its calls: this plus the command as a URI component.
inline constexpr std::string_view kIpcEndpoint = "ipc://localhost/";

}  // namespace kiv
