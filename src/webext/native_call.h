#pragma once

#include <jsc/jsc.h>
#include <webkit2/webkit-web-extension.h>

#include "webext/document.h"

namespace kiv::webext {

// One call of the bridge's native road from `document`, whose `context` is
// the calling document (held by the caller): the form text, as message_text
// reads it, goes to the program with the raw body (an ArrayBuffer or a Uint8Array, or null) in a
// region of its own; `done(ok, value)` runs with the reply: the JSON text, an
// ArrayBuffer, or the failure text. A call the program drops (a wrong invoke
// key), and a reply that comes when the frame shows another document, never
// run `done`. A body beyond kMaxBodyBytes or a text beyond
// kMaxMessageTextBytes is not sent: `done` gets the program's failure for it.
void native_call(WebKitWebPage* page, const Document& document, JSCContext* context,
                 JSCValue* text, JSCValue* raw, JSCValue* done);

}  // namespace kiv::webext
