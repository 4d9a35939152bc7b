#include "platform/default_app.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <memory>

namespace kiv::platform {

std::optional<DefaultApp> default_app_for(const std::string& file_name) {
  std::unique_ptr<gchar, decltype(&g_free)> type(
      g_content_type_guess(file_name.c_str(), nullptr, 0, nullptr), &g_free);
  if (!type) return std::nullopt;
  std::unique_ptr<GAppInfo, decltype(&g_object_unref)> app(
      g_app_info_get_default_for_type(type.get(), FALSE), &g_object_unref);
  if (!app) return std::nullopt;
  // The whole Exec line, not only its first word: the entry may start its
  // program through another one, or quote its path.
  const char* exec = g_app_info_get_commandline(app.get());
  if (exec == nullptr || exec[0] == '\0') return std::nullopt;
  DefaultApp out;
  out.exec = exec;
  if (const char* name = g_app_info_get_name(app.get())) out.name = name;
  if (GIcon* icon = g_app_info_get_icon(app.get())) {
    std::unique_ptr<gchar, decltype(&g_free)> text(g_icon_to_string(icon), &g_free);
    if (text) out.icon = text.get();
  }
  if (G_IS_DESKTOP_APP_INFO(app.get())) {
    if (const char* file = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(app.get()))) {
      out.location = file;
    }
  }
  return out;
}

}  // namespace kiv::platform
