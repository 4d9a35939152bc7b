#pragma once

#include <glib.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "shell/bridge.h"
#include "shell/region_cache.h"
#include "webext/page_messages.h"

namespace kiv {

// The program's side of the web-process extension's messages, apart from
// their transport: here the parameters and descriptors a web process sent
// are checked and read, and the replies written; the GUI only moves the
// messages. A message that does not have its form is dropped unanswered.

// Takes the reply to a native call: its kind, the JSON or failure text, and
// the byte count of a bytes reply, which then stands at the start of the
// call's region. Called at most once, from any thread, after the call has
// let go of its region; never for a dropped call.
using NativeReply = std::function<void(page_messages::ReplyKind, std::string, std::uint64_t)>;

// A native call (page_messages::kInvoke) of the window `label`: its
// parameters and the descriptors it carried, taken over. A raw body larger
// than kMaxBodyBytes is refused before the region is looked at; a region
// that is no sealed memory file, is held by another call, or holds fewer
// bytes than stated is refused with the region failure text. Main thread.
void extension_invoke(GVariant* params, std::vector<platform::Fd> fds, RegionCache& regions,
                      Bridge& bridge, const std::string& label, NativeReply reply);

// A text of the message channel (page_messages::kPost) of the window
// `label`; `answer` takes the script that answers it, for the document that
// posted it alone. Main thread.
void extension_post(GVariant* params, Bridge& bridge, const std::string& label, ScriptSink answer);

}  // namespace kiv
