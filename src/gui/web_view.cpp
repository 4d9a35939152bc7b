#include "gui/web_view.h"

#include <set>

#include "gui/echo_scheme.h"
#include "gui/extension_messages.h"
#include "gui/ipc_scheme.h"
#include "gui/main_thread.h"
#include "gui/main_window.h"
#include "gui/test_tls.h"
#include "pdffile/download_destination.h"
#include "platform/files.h"
#include "platform/self_process.h"
#include "shell/bridge.h"
#include "shell/navigation.h"
#include "shell/page_names.h"
#include "webext/page_messages.h"

namespace kiv {
namespace {

struct Hooks {
  App* app;
  Bridge* bridge;
};

// Lives as long as the process: the web context and the main view never go
// away before it ends.
Hooks* hooks_of(gpointer data) { return static_cast<Hooks*>(data); }

std::string label_of(WebKitWebView* view) {
  return view != nullptr && view == main_window_view() ? "main" : "";
}

void ipc_scheme_cb(WebKitURISchemeRequest* request, gpointer data) {
  ipc_scheme_request(request, *hooks_of(data)->bridge, label_of);
}

gboolean user_message_cb(WebKitWebView* view, WebKitUserMessage* message, gpointer data) {
  // The extension sends only from the main frame, and only this view has
  // the handler: a pop-up's messages find none.
  return extension_message_handle(message, *hooks_of(data)->bridge, label_of(view));
}

gboolean decide_policy_cb(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // WebKit names no frame here, and a frame can navigate itself or sit
  // where the top page cannot look. Only the top page's own server redirect
  // is certain: the view shows its target as its address before it asks.
  const char* shown = webkit_web_view_get_uri(view);
  const bool top_page = webkit_navigation_action_is_redirect(action) && uri != nullptr &&
                        shown != nullptr && g_strcmp0(uri, shown) == 0;
  const NavigationSource source{
      .top_page = top_page,
      .user_gesture = webkit_navigation_action_is_user_gesture(action) != FALSE};
  if (on_navigation(*hooks_of(data)->app, uri ? uri : "", source)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void popup_title_cb(WebKitWebView* popup, GParamSpec*, gpointer window) {
  const char* title = webkit_web_view_get_title(popup);
  gtk_window_set_title(GTK_WINDOW(window), title ? title : "");
}

void popup_ready_cb(WebKitWebView* popup, gpointer) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_signal_connect_object(popup, "notify::title", G_CALLBACK(popup_title_cb), window,
                          GConnectFlags{});
  popup_title_cb(popup, nullptr, window);
  GdkRectangle geometry{0, 0, 0, 0};
  webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(popup), &geometry);
  // A pop-up that asked for no size reports WebKit's 100 by 100.
  const bool sized = geometry.width > 100 && geometry.height > 100;
  gtk_window_set_default_size(GTK_WINDOW(window), sized ? geometry.width : 900,
                              sized ? geometry.height : 700);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(popup));
  gtk_widget_show_all(window);
}

void popup_close_cb(WebKitWebView* popup, gpointer) {
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(popup));
  gtk_widget_destroy(gtk_widget_is_toplevel(window) ? window : GTK_WIDGET(popup));
}

GtkWidget* create_cb(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (on_new_window(*hooks_of(data)->app, uri ? uri : "") == NewWindow::kDeny) return nullptr;
  // A pop-up is a page of its own: the web-process extension sets up the
  // main window's page alone, by its page number, and the main view has no
  // start script that a related view could inherit. Its own content manager
  // is empty, so it has no message handler either.
  WebKitUserContentManager* empty = webkit_user_content_manager_new();
  WebKitSettings* settings = webkit_settings_new();
#ifdef KIV_E2E
  // The end-to-end build lets a scenario give pop-ups a user agent of its
  // own, as WebKit's quirks do on some sign-in hosts.
  if (auto agent = platform::env_var("KIV_E2E_POPUP_USER_AGENT")) {
    webkit_settings_set_user_agent(settings, agent->c_str());
  }
#endif
  GtkWidget* popup =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", view, "user-content-manager",
                              empty, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(empty);
  g_signal_connect(popup, "ready-to-show", G_CALLBACK(popup_ready_cb), nullptr);
  g_signal_connect(popup, "close", G_CALLBACK(popup_close_cb), nullptr);
  return popup;
}

// "name.ext" when free, else "name (1).ext", "name (2).ext", ...: a download
// never overwrites an existing file, nor the file of another download of this
// run that has not been written yet. Main thread only.
std::string free_path(const std::string& path) {
  static std::set<std::string> taken;
  const auto is_free = [](const std::string& candidate) {
    return !taken.contains(candidate) && !platform::path_info(candidate, false);
  };
  std::string chosen = path;
  if (!is_free(chosen)) {
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    const bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    const std::string stem = has_ext ? path.substr(0, dot) : path;
    const std::string ext = has_ext ? path.substr(dot) : "";
    for (int n = 1; !is_free(chosen); ++n) chosen = stem + " (" + std::to_string(n) + ")" + ext;
  }
  taken.insert(chosen);
  return chosen;
}

gboolean decide_destination_cb(WebKitDownload* download, const gchar* suggested, gpointer data) {
  const App& app = *hooks_of(data)->app;
  const auto chosen = download_destination(app.folders.downloads, suggested ? suggested : "");
  // Without a Downloads folder the web view's own choice stands.
  if (!chosen) return FALSE;
  const std::string destination = free_path(*chosen);
  webkit_download_set_destination(download, destination.c_str());
  return TRUE;
}

void download_started_cb(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination_cb), data);
}

// What the extension of each new web process is handed: the main window's
// start function and the launch's key, which it gives that function alone,
// in the main window's page alone.
struct ExtensionStart {
  std::string script;
  std::string key;
};

void initialize_web_extensions_cb(WebKitWebContext* context, gpointer data) {
  const auto* start = static_cast<const ExtensionStart*>(data);
  // Asked at each start of a web process, as a page's number may change with
  // its process. Before the main view exists no page is the main window's.
  WebKitWebView* main = main_window_view();
  const guint64 main_page = main != nullptr ? webkit_web_view_get_page_id(main) : 0;
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, g_variant_new(page_messages::kStartType, main_page, start->script.c_str(),
                             start->key.c_str()));
}

}  // namespace

WebKitWebContext* web_context_make(App& app, Bridge& bridge, const std::string& data_dir,
                                   const std::string& cache_dir, const std::string& start_script) {
  static Hooks hooks{&app, &bridge};
  static ExtensionStart start{start_script, bridge.invoke_key()};
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // Without this the cookies live in memory only, and every start would sign
  // the user out of the web platform.
  const std::string cookies = data_dir + "/cookies.sqlite";
  webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context),
                                               cookies.c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

  webkit_web_context_register_uri_scheme(context, "ipc", ipc_scheme_cb, &hooks, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure, or an HTTPS page's fetch is blocked as mixed content.
  webkit_security_manager_register_uri_scheme_as_secure(security, "ipc");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");

  // The extension sets up the main window's pages: the bridge, the version
  // global and the opening screen come with it, and without it (not
  // installed, not built) a page gets none of them.
  if (auto dir = platform::own_executable_dir()) {
    const std::string extensions = *dir + "/" + KIV_WEBEXT_RELATIVE_DIR;
    webkit_web_context_set_web_extensions_directory(context, extensions.c_str());
  }
  g_signal_connect(context, "initialize-web-extensions", G_CALLBACK(initialize_web_extensions_cb),
                   &start);
  echo_scheme_register(context, app);
  test_tls_trust(context, app.config->test_tls_cert_pem, app.config->web_host);
  g_signal_connect(context, "download-started", G_CALLBACK(download_started_cb), &hooks);
  return context;
}

WebKitWebView* main_web_view_make(WebKitWebContext* context, App& app, Bridge& bridge) {
  static Hooks hooks{&app, &bridge};
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "website-policies", policies, nullptr));
  g_object_unref(policies);

  g_signal_connect(view, "user-message-received", G_CALLBACK(user_message_cb), &hooks);
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy_cb), &hooks);
  g_signal_connect(view, "create", G_CALLBACK(create_cb), &hooks);
  return view;
}

}  // namespace kiv
