#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "common/app.h"

namespace kiv {

class Bridge;

// Every signal and message handler between the web view and the program is
// connected in web_view.cpp, so the road from a page into the program reads
// in one place.

// The web context of the main window: data and cache in the given folders,
// cookies kept there across launches, the "ipc" scheme (secure and
// CORS-enabled) feeding the bridge, the web-process extension from the
// program's library folder, handed the main window's start function
// (`start_script`) and the bridge's key for the main window's page, and
// downloads into the Downloads folder. A test build also trusts its one test
// certificate for the web host.
WebKitWebContext* web_context_make(App& app, Bridge& bridge, const std::string& data_dir,
                                   const std::string& cache_dir, const std::string& start_script);

// The main window's web view: the extension's messages feeding the bridge,
// autoplay without a gesture, and the navigation and new-window policies.
// Pop-ups it opens get no scripts and no bridge.
WebKitWebView* main_web_view_make(WebKitWebContext* context, App& app, Bridge& bridge);

}  // namespace kiv
