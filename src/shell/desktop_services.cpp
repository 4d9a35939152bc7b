/*
 * Forwards the desktop file manager and link opener to platform calls, turning each std::expected
 * error text into a failed Result.
 */
#include "shell/desktop_services.h"

#include "platform/desktop_open.h"

namespace kiv {
namespace {

// The error string is moved into fail() as it is; success gives an empty Result.
Result<void> as_result(std::expected<void, std::string> done) {
  if (!done) return fail(std::move(done.error()));
  return {};
}

}  // namespace

Result<void> DesktopFileManager::show_folder(const std::string& folder) {
  return as_result(platform::file_manager_show_folder(folder));
}

Result<void> DesktopFileManager::reveal(const std::string& path) {
  return as_result(platform::file_manager_show_item(path));
}

Result<void> DesktopLinkOpener::open_with_system(const std::string& url) {
  return as_result(platform::open_uri_with_default(url));
}

}  // namespace kiv
