#pragma once

#include <optional>
#include <string>

#include "common/app.h"

namespace kiv {

// The server program and model file that make a folder a complete AI folder.
inline constexpr const char* kServerProgram = "llama-server";
inline constexpr const char* kModelFile = "model.gguf";
inline constexpr const char* kProjectorFile = "mmproj.gguf";

// This build's AI folder: "ai" in the local application-data folder of the
// application identifier; none when the data home is unknown. Nothing is
// created or tested.
std::optional<std::string> ai_folder_path(const App& app);

// True when the folder holds the server program and the model as files
// (links followed).
bool ai_files_present(const std::string& folder);

// The AI folder to use: this build's when complete, else the first complete
// one of the two variants' identifiers, else this build's anyway; none when
// this build's cannot be determined.
std::optional<std::string> ai_folder_find(const App& app);

struct AiStatus {
  bool ready = false;   // a complete AI folder was found
  bool vision = false;  // ready, and that folder holds the image projector
};

AiStatus ai_status(const App& app);

// {"ready":…,"vision":…}
std::string ai_status_json(bool ready, bool vision);

}  // namespace kiv
