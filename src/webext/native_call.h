#pragma once

#include <jsc/jsc.h>
#include <webkit2/webkit-web-extension.h>

#include <string>

namespace kiv::webext {

// One call of the bridge's native road from the main frame of `page`, which
// shows `frame_url`: the
// form text goes to the program with the raw body (an ArrayBuffer or a
// Uint8Array, or null) in a region of its own; `done(ok, value)` runs with the
// reply: the JSON text, an ArrayBuffer, or the failure text. A call the
// program drops (a wrong invoke key) never runs `done`.
void native_call(WebKitWebPage* page, const std::string& frame_url, const char* text, JSCValue* raw,
                 JSCValue* done);

}  // namespace kiv::webext
