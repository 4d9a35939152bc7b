/*
 * Prepares and runs a split of an IFC file inside the documents root. split_places checks the name
 * and resolves the source and a sibling "<path>.floors" output folder. The task empties that
 * folder of files and splits into it, and split_reply lists the pieces as JSON.
 */
#include "ifcsplit/split_command.h"

#include <cerrno>
#include <new>

#include "pdffile/documents_root.h"
#include "platform/files.h"

namespace kiv {

Result<SplitPlaces> split_places(const App& app, const std::string& path) {
  std::string lower = path;
  // The lowering covers ASCII only, so "Model.IFC" is accepted.
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (!lower.ends_with(".ifc")) return fail("not an IFC file");

  auto source = resolve_in_root(app, path, /*create=*/false);
  if (!source) return std::unexpected(source.error());
  // Links are followed, so a symbolic link to a regular file passes; a directory or a missing path
  // gives kNotFound.
  auto info = platform::path_info(*source, /*follow=*/true);
  if (!info || !info->is_regular) return fail(kNotFound);

  std::string dir = path + ".floors";
  // Resolving a placeholder inside the folder creates the folder and proves
  // that it lies inside the documents root; the placeholder is never made.
  auto placeholder = resolve_in_root(app, dir + "/x.ifc", /*create=*/true);
  if (!placeholder) return std::unexpected(placeholder.error());
  const auto slash = placeholder->find_last_of('/');
  // Without a slash, or with the slash at position 0, no folder inside the root can be named.
  if (slash == std::string::npos || slash == 0) return fail(kBadPath);
  auto folder = platform::canonical_path(placeholder->substr(0, slash));
  if (!folder) return fail_os(folder.error());
  return SplitPlaces{std::move(dir), std::move(*source), std::move(*folder)};
}

namespace {

Result<std::vector<Piece>> clear_and_split(const std::string& output_folder,
                                           const std::string& source) {
  std::vector<std::string> files;
  auto listed = platform::list_dir(output_folder, [&](platform::DirEntry&& entry) {
    // Only plain entries are removed; directories and symbolic links stay in place.
    if (!entry.info.is_dir && !entry.info.is_symlink) files.push_back(std::move(entry.name));
  });
  if (!listed) return fail_os(listed.error());
  for (const std::string& name : files) {
    // A file that cannot be deleted stays; a new piece may replace it.
    (void)platform::remove_file(output_folder + "/" + name);
  }
  return ifc_split(source, output_folder);
}

}  // namespace

Result<std::vector<Piece>> kiv_ifc_split_task(const std::string& output_folder,
                                              const std::string& source) {
  try {
    // An allocation failure anywhere in clearing or splitting becomes an ENOMEM result instead of
    // an exception leaving the task.
    return clear_and_split(output_folder, source);
  } catch (const std::bad_alloc&) {
    return fail_os(ENOMEM);
  }
}

Json split_reply(const std::string& dir, const std::vector<Piece>& pieces) {
  Json list = Json::array();
  for (const Piece& piece : pieces) {
    Json item = Json::object();
    item["file"] = json_string_lossy(piece.file);
    item["name"] = json_string_lossy(piece.name);
    item["elements"] = piece.elements;
    item["bytes"] = piece.bytes;
    list.push_back(std::move(item));
  }
  Json reply = Json::object();
  reply["dir"] = dir;
  reply["pieces"] = std::move(list);
  return reply;
}

}  // namespace kiv
