/*
 * Finds the folder that holds the local model server and its model, and reports whether that
 * folder is complete and has an image projector. The own folder under the data home is tried
 * first, then the folders of the two variant identifiers, and the own folder is the fallback.
 * Files are tested with links followed; nothing is created.
 */
#include "ai/ai_folder.h"

#include "platform/files.h"

namespace kiv {
namespace {

bool is_file(const std::string& path) {
  auto info = platform::path_info(path, true);
  return info && info->is_regular;
}

std::string join(const std::string& folder, const std::string& name) { return folder + "/" + name; }

}  // namespace

std::optional<std::string> ai_folder_path(const App& app) {
  // An unset or empty data home gives no folder, so `ai_folder_find` answers none and `ai_status`
  // answers not ready.
  if (!app.folders.data_home || app.folders.data_home->empty()) return std::nullopt;
  return join(join(*app.folders.data_home, app.config->identifier), "ai");
}

bool ai_files_present(const std::string& folder) {
  return is_file(join(folder, kServerProgram)) && is_file(join(folder, kModelFile));
}

std::optional<std::string> ai_folder_find(const App& app) {
  auto own = ai_folder_path(app);
  if (!own) return std::nullopt;
  if (ai_files_present(*own)) return own;
  // The folders of both variants sit beside this build's own under the same
  // data home, so a model imported by either serves both.
  const std::string& base = *app.folders.data_home;
  for (const std::string* identifier :
       {&app.config->identifier_pdf, &app.config->identifier_velmar}) {
    // An empty identifier is skipped; joining it would test the data home's own "ai" folder under
    // a doubled slash.
    if (identifier->empty()) continue;
    std::string candidate = join(join(base, *identifier), "ai");
    if (ai_files_present(candidate)) return candidate;
  }
  // The own folder is answered even when incomplete, so `ai_status` then reports not ready.
  return own;
}

AiStatus ai_status(const App& app) {
  const auto folder = ai_folder_find(app);
  if (!folder) return {};
  AiStatus status;
  status.ready = ai_files_present(*folder);
  // The projector counts only in a complete folder.
  status.vision = status.ready && is_file(join(*folder, kProjectorFile));
  return status;
}

std::string ai_status_json(bool ready, bool vision) {
  return std::string("{\"ready\":") + (ready ? "true" : "false") +
         ",\"vision\":" + (vision ? "true" : "false") + "}";
}

}  // namespace kiv
