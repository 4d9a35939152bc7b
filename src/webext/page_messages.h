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

// What the program hands each new web process's extension when it starts.
// Parameters "(tss)": the page number of the main window's web view (0 while
// there is none: no page gets anything then), the main window's start
// function as script text, and the launch's invoke key, which the extension
// hands that function alone.
inline constexpr const char* kStartType = "(tss)";

// The main frame's message channel, frozen and fixed: window.ipc.
inline constexpr const char* kIpcGlobal = "ipc";

}  // namespace kiv::page_messages
