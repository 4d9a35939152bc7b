#pragma once

#include <string_view>

#include "common/app.h"
#include "shell/url.h"

namespace kiv {

// True for "https" on one of the configured allowed hosts or a sub-domain of
// one, and for the schemes "about", "blob" and "data".
bool is_allowed_url(const Config& config, const Url& url);

// Whether the main window may go to the URL. A navigation that does not stay
// is cancelled, and a web address, "mailto" or "tel" is handed to the system's
// default handler (failures ignored); nothing else is ever handed on.
// Main thread.
bool on_navigation(App& app, std::string_view url);

enum class NewWindow { kAllow, kDeny };

// Whether a window the page asked for opens as the web view's own window. A
// refused web address, "mailto" or "tel" is handed to the system's default
// handler instead (failures ignored). Main thread.
NewWindow on_new_window(App& app, std::string_view url);

}  // namespace kiv
