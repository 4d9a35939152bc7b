/*
 * Reads the user's standard folders through GLib and, at each use, checks whether a folder named
 * there exists.
 */
#include "platform/known_folders.h"

#include <glib.h>

#include <cerrno>

#include "platform/files.h"

namespace kiv::platform {
namespace {

// A null answer and an empty answer both become none, so callers never see an empty path.
std::optional<std::string> text(const char* value) {
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace

KnownFolders known_folders_from_system() {
  KnownFolders folders;
  folders.documents = text(g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS));
  folders.home = text(g_get_home_dir());
  folders.downloads = text(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD));
  folders.config_home = text(g_get_user_config_dir());
  folders.data_home = text(g_get_user_data_dir());
  folders.temp = text(g_get_tmp_dir());
  return folders;
}

std::optional<std::string> present_folder(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  // A dangling link is a folder that is not there as well.
  if (auto info = path_info(*path, /*follow=*/true); !info && info.error() == ENOENT) {
    return std::nullopt;
  }
  return path;
}

}  // namespace kiv::platform
