#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace kiv {

class Bridge;

// Hands a message of the web-process extension, sent for the document its
// main frame shows, to the bridge as a call of the window `label`: the page's
// window.ipc.postMessage, answered by a script the extension runs in that
// document, or a call of the native road, whose raw body and raw reply travel
// through the call's shared region. Answers false for a message that is none
// of these. Main thread only.
bool extension_message_handle(WebKitUserMessage* message, Bridge& bridge, const std::string& label);

}  // namespace kiv
