#include "platform/default_app.h"

#include <gio/gio.h>

#include <memory>

namespace kiv::platform {

std::optional<std::string> default_app_program(const std::string& file_name) {
  std::unique_ptr<gchar, decltype(&g_free)> type(
      g_content_type_guess(file_name.c_str(), nullptr, 0, nullptr), &g_free);
  if (!type) return std::nullopt;
  std::unique_ptr<GAppInfo, decltype(&g_object_unref)> app(
      g_app_info_get_default_for_type(type.get(), FALSE), &g_object_unref);
  if (!app) return std::nullopt;
  const char* program = g_app_info_get_executable(app.get());
  if (program == nullptr || program[0] == '\0') return std::nullopt;
  return std::string(program);
}

}  // namespace kiv::platform
