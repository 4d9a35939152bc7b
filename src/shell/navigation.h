#pragma once

#include <string_view>

#include "common/app.h"
#include "shell/url.h"

namespace kiv {

// True for "https" on one of the configured allowed hosts or a sub-domain of
// one, and for the schemes "about", "blob" and "data".
bool is_allowed_url(const Config& config, const Url& url);

// What is known of who asked for a navigation of the main window's view.
// WebKit names no frame: a navigation counts as the top page's own only when
// that is certain, else as a frame's.
struct NavigationSource {
  bool top_page = false;      // certainly the top page's own navigation
  bool user_gesture = false;  // a click or key press of the user
};

// Whether the main window may go to the URL. A navigation that does not stay
// is cancelled. A web address, "mailto" or "tel" is then handed to the
// system's default handler (failures ignored) when a user gesture or,
// certainly, the top page asked for it; a frame's own loading never reaches
// the system without a gesture, and nothing else is ever handed on. Main
// thread.
bool on_navigation(App& app, std::string_view url, NavigationSource source);

enum class NewWindow { kAllow, kDeny };

// Whether a window the page asked for opens as the web view's own window. A
// refused web address, "mailto" or "tel" is handed to the system's default
// handler instead (failures ignored). Main thread.
NewWindow on_new_window(App& app, std::string_view url);

}  // namespace kiv
