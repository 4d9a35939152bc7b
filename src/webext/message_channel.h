#pragma once

#include <jsc/jsc.h>
#include <webkit2/webkit-web-extension.h>

#include <string>

#include "webext/document.h"

namespace kiv::webext {

// The page's window.ipc.postMessage(text) from `document`, whose `context` is
// the calling document (held by the caller): the text, as message_text reads
// it, goes to the program, and the script it answers with runs in that
// document, or nowhere once the frame shows another one. A text longer than
// kMaxMessageTextBytes is not sent: the document gets the program's console
// error for it at once.
void channel_post(WebKitWebPage* page, const Document& document, JSCContext* context,
                  JSCValue* text);

}  // namespace kiv::webext
