/*
 * Hands folders, files and URIs over to the desktop through GIO. To show something in the file
 * manager it calls the freedesktop FileManager1 interface on the session bus. If that call fails,
 * it opens the folder with the default handler instead. Failures answer GIO's error message.
 */
#include "platform/desktop_open.h"

#include <gio/gio.h>

#include <memory>

namespace kiv::platform {
namespace {

// Lets unique_ptr free a GError.
struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

std::string file_uri(const std::string& path) {
  std::unique_ptr<gchar, decltype(&g_free)> uri(g_filename_to_uri(path.c_str(), nullptr, nullptr),
                                               &g_free);
  // An empty string when GLib cannot turn the path into a file URI, for example a relative path.
  return uri ? std::string(uri.get()) : std::string();
}

// The freedesktop file-manager interface: ShowFolders or ShowItems.
bool file_manager_call(const char* method, const std::string& uri) {
  GError* raw = nullptr;
  std::unique_ptr<GDBusConnection, decltype(&g_object_unref)> bus(
      g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw), &g_object_unref);
  // Owning the error frees it on every return.
  ErrorPtr error(raw);
  if (!bus) return false;
  const char* uris[] = {uri.c_str(), nullptr};
  GVariant* result = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", method, g_variant_new("(^ass)", uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &raw);
  error.reset(raw);
  if (result == nullptr) return false;
  g_variant_unref(result);
  return true;
}

}  // namespace

std::expected<void, std::string> open_uri_with_default(const std::string& uri) {
  GError* raw = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw)) return {};
  ErrorPtr error(raw);
  // A fallback text for a failure that reports no GError.
  return std::unexpected(std::string(error ? error->message : "cannot open"));
}

std::expected<void, std::string> file_manager_show_folder(const std::string& folder) {
  const std::string uri = file_uri(folder);
  if (file_manager_call("ShowFolders", uri)) return {};
  return open_uri_with_default(uri);
}

std::expected<void, std::string> file_manager_show_item(const std::string& path) {
  if (file_manager_call("ShowItems", file_uri(path))) return {};
  const auto slash = path.find_last_of('/');
  // The parent folder: "/a.pdf" gives "/", which is why slash 0 is special-cased.
  return open_uri_with_default(file_uri(slash == 0 ? "/" : path.substr(0, slash)));
}

}  // namespace kiv::platform
