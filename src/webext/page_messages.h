#pragma once

// The messages between the web-process extension and the program, and the
// page globals the extension puts into the main frame. Both sides include
// this header; the bridge script spells the global names too.

namespace kiv::page_messages {

// The page's window.ipc.postMessage(text). Parameters "(ss)": the text and the
// URL of the main frame that posted it. No reply.
inline constexpr const char* kPost = "kiv-post";
inline constexpr const char* kPostType = "(ss)";

// One call of the bridge's native road. Parameters "(ssbt)": the call in the
// message-channel form, the main frame's URL, whether a raw body is in the
// region, and its length. The message carries one descriptor: the call's
// region, which belongs to this call alone until its reply is handled.
inline constexpr const char* kInvoke = "kiv-invoke";
inline constexpr const char* kInvokeType = "(ssbt)";

// The reply to kInvoke. Parameters "(yst)": the kind, the JSON text or the
// failure text, and the byte count of a kBytes reply, which stands at the
// start of the call's region (grown by the program when it was too small). A
// call with a wrong invoke key gets no reply.
inline constexpr const char* kReply = "kiv-reply";
inline constexpr const char* kReplyType = "(yst)";
enum ReplyKind : unsigned char { kJson = 0, kBytes = 1, kFailure = 2 };

// The start of the failure text of a call whose shared memory failed; the
// system's text follows.
inline constexpr const char* kRegionFailure = "the shared memory of the call failed: ";

// The main frame's globals. window.ipc is frozen and fixed; the native call
// is a function the bridge script takes and removes at document start:
// __kivNative(form text, raw body or null, done(ok, value)).
inline constexpr const char* kIpcGlobal = "ipc";
inline constexpr const char* kNativeGlobal = "__kivNative";

// The mark that pop-up views carry at the end of their user agent: the
// extension gives their pages nothing.
inline constexpr const char* kPopupMark = "KIVPopup";

}  // namespace kiv::page_messages
