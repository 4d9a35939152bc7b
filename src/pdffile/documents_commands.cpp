/*
 * Serves the documents folder to the page. It lists a folder, reads a byte range, deletes an
 * entry, reports the root, and shows an item in the system file manager. Every path given is
 * resolved under the documents root, through safe_rel_path or resolve_in_root, before use. Any
 * failure from these steps is passed on unchanged as the error.
 */
#include "pdffile/documents_commands.h"

#include <algorithm>

#include "common/utf8.h"
#include "pdffile/documents_root.h"
#include "platform/files.h"

namespace kiv {

Result<Json> kiv_list(const App& app, const std::string& dir) {
  auto root = documents_root(app);
  if (!root) return std::unexpected(root.error());
  std::string folder = *root;
  if (!dir.empty()) {
    auto rel = safe_rel_path(dir);
    if (!rel) return std::unexpected(rel.error());
    folder += "/" + *rel;
  }
  // A folder that cannot be resolved lists as empty: the page cannot tell a
  // missing folder from an empty one.
  auto canonical = platform::canonical_path(folder);
  if (!canonical) return Json::array();
  // The containment check runs on the canonical path, so a folder whose resolved path lies outside
  // the root is refused even after its text passed safe_rel_path.
  if (!path_inside(*canonical, *root)) return fail(kBadPath);

  Json entries = Json::array();
  auto listed = platform::list_dir(*canonical, [&](platform::DirEntry&& entry) {
    // Hidden names and symbolic links are left out. Each name goes through utf8_lossy so the JSON
    // holds valid text.
    if (entry.name.starts_with('.') || entry.info.is_symlink) return;
    Json item;
    item["name"] = utf8_lossy(entry.name);
    item["dir"] = entry.info.is_dir;
    item["size"] = entry.info.size;
    // A negative modification time is clamped to 0 before the unsigned cast, which would otherwise
    // wrap it to a huge value.
    item["at"] = static_cast<std::uint64_t>(std::max<std::int64_t>(0, entry.info.mtime_ms));
    entries.push_back(std::move(item));
  });
  if (!listed) return fail_os(listed.error());
  return entries;
}

Result<Bytes> kiv_read(const App& app, const std::string& path, std::uint64_t at,
                       std::uint64_t len) {
  auto full = resolve_in_root(app, path, /*create=*/false);
  if (!full) return std::unexpected(full.error());
  return read_file_range(*full, at, len);
}

Result<Json> kiv_delete(const App& app, const std::string& path) {
  auto full = resolve_in_root(app, path, /*create=*/false);
  if (!full) return std::unexpected(full.error());
  auto info = platform::path_info(*full, /*follow=*/true);
  // When path_info fails, the delete reports success with nothing removed.
  if (!info) return nullptr;
  // Read-only files need no special case: unlink ignores the file's mode.
  auto removed = info->is_dir ? platform::remove_empty_dir(*full) : platform::remove_file(*full);
  if (!removed) return fail_os(removed.error());
  return nullptr;
}

Result<Json> kiv_folder(const App& app) {
  auto root = documents_root(app);
  if (!root) return std::unexpected(root.error());
  return Json(utf8_lossy(*root));
}

Result<Json> kiv_show(const App& app, const std::string& path) {
  auto target = path.empty() ? documents_root(app) : resolve_in_root(app, path, false);
  if (!target) return std::unexpected(target.error());
  auto info = platform::path_info(*target, /*follow=*/true);
  // A path whose info cannot be read is treated like a file and goes to show_item; only a
  // directory goes to show_folder.
  auto shown = info && info->is_dir ? app.file_manager->show_folder(*target)
                                    : app.file_manager->show_item(*target);
  if (!shown) return std::unexpected(shown.error());
  return nullptr;
}

}  // namespace kiv
