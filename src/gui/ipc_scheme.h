#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace kiv {

class Bridge;

// Which window a request's web view belongs to: "main" for the main window's
// view, "" for any other (a pop-up), so that only the main window's pages can
// reach the command table.
using WindowLabelOf = std::function<std::string(WebKitWebView*)>;

// The "ipc" scheme handler: turns the WebKit request into a bridge request and
// finishes it on the main thread with the bridge's response, whichever thread
// that response comes from. A request the bridge drops gets no response: its
// load fails. The body is read only when the bridge asks for it.
void ipc_scheme_request(WebKitURISchemeRequest* request, Bridge& bridge,
                        const WindowLabelOf& label_of);

}  // namespace kiv
