#pragma once

#include "shell/body_limits.h"

// The messages between the web-process extension and the program, and the
// page globals the extension puts into the main frame. Both sides include
// this header; the bridge script spells the global names too.

namespace kiv::page_messages {

// Every message names the document that called by a number the extension
// gives each document of a main frame: random, never 0, never shown to a
// page. The program binds what it keeps for a call (channel data) to it.
// The extension sends only for the document that made the function called,
// and only while that document is the one its main frame shows.

// The page's window.ipc.postMessage(text). Parameters "(ayst)": the text as
// UTF-8 bytes, all of them (a NUL among them included, without one after
// them), the URL of the document that posted it, and its number. The program
// answers with kScript, or lets the message go unanswered.
inline constexpr const char* kPost = "kiv-post";
inline constexpr const char* kPostType = "(ayst)";

// The answer to kPost. Parameters "(s)": a script that the extension runs in
// the document that posted, if it is still the one its frame shows.
inline constexpr const char* kScript = "kiv-script";
inline constexpr const char* kScriptType = "(s)";

// One call of the bridge's native road. Parameters "(aystbt)": the call in the
// message-channel form, as the bytes of kPost's text are, the document's URL
// and number, whether a raw body is in the region, and its length. The message carries one descriptor: the
// call's region, which belongs to this call alone until its reply is handled.
inline constexpr const char* kInvoke = "kiv-invoke";
inline constexpr const char* kInvokeType = "(aystbt)";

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

// The global, neither writable nor configurable, that tells the main
// window's start script that it has had its one run in a window: the script
// leaves it on its first run, and the extension leaves it in every window of
// a pop-up before any script runs there, so that the script never runs in
// one.
inline constexpr const char* kStartedGlobal = "__kivStarted";

}  // namespace kiv::page_messages
