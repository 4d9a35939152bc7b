#include "shell/navigation.h"

namespace kiv {
namespace {

bool host_allowed(std::string_view host, std::string_view allowed) {
  if (host == allowed) return true;
  return host.size() > allowed.size() && host.ends_with(allowed) &&
         host[host.size() - allowed.size() - 1] == '.';
}

// A refused target goes to the system's handler only when it is a web, mail or
// telephone address. Anything else (a "file" URL above all) stays unopened: a
// page could otherwise download a program and have the system run it.
void hand_to_system(App& app, const Url& url) {
  const std::string& s = url.scheme;
  if (s != "http" && s != "https" && s != "mailto" && s != "tel") return;
  if (app.link_opener) (void)app.link_opener->open_with_system(url.href());
}

}  // namespace

bool is_allowed_url(const Config& config, const Url& url) {
  if (url.scheme == "https") {
    for (const std::string& allowed : config.allowed_hosts) {
      if (host_allowed(url.host, allowed)) return true;
    }
    return false;
  }
  return url.scheme == "about" || url.scheme == "blob" || url.scheme == "data";
}

bool on_navigation(App& app, std::string_view text, NavigationSource source) {
  auto url = url_parse(text);
  if (!url) return false;
  if (url->scheme == "https" || is_allowed_url(*app.config, *url)) return true;
  // A frame of someone else's content could otherwise open the browser or
  // the mail program as the page loads, without anyone asking.
  if (source.top_page || source.user_gesture) hand_to_system(app, *url);
  return false;
}

NewWindow on_new_window(App& app, std::string_view text) {
  auto url = url_parse(text);
  if (!url) return NewWindow::kDeny;
  if (is_allowed_url(*app.config, *url)) return NewWindow::kAllow;
  hand_to_system(app, *url);
  return NewWindow::kDeny;
}

}  // namespace kiv
