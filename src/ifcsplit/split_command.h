#pragma once

#include <string>
#include <vector>

#include "common/app.h"
#include "common/command_error.h"
#include "common/json.h"
#include "ifcsplit/ifc_split.h"

namespace kiv {

// The checked places of one split: `dir` as the page wrote it plus ".floors",
// the model's full path and the output folder's canonical path (created).
struct SplitPlaces {
  std::string dir;
  std::string source;
  std::string output_folder;
};

// The quick checks of `kiv_ifc_split` for the page's path: the ".ifc" ending
// (any ASCII case, else "not an IFC file"), the relative-path rule for the
// model and for its output folder, and that the model is a file ("not found").
Result<SplitPlaces> split_places(const App& app, const std::string& path);

// The long step: deletes the files (not folders or links) directly in the
// output folder, ignoring failed deletions, then splits the model into it.
Result<std::vector<Piece>> kiv_ifc_split_task(const std::string& output_folder,
                                              const std::string& source);

// {"dir":...,"pieces":[{"file","name","elements","bytes"},...]}
Json split_reply(const std::string& dir, const std::vector<Piece>& pieces);

}  // namespace kiv
