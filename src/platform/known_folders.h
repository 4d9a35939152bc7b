#pragma once

#include "common/known_folders.h"

namespace kiv::platform {

// Looks the folders up through the desktop's user-dirs settings and XDG variables.
KnownFolders known_folders_from_system();

// A folder that the settings name but that does not exist counts as not found:
// answers none for it, and the path as given otherwise (a path that names a
// file stays, and its use fails with its own text). Asked afresh at each use,
// so a folder made or removed while the program runs is seen; a missing
// folder is never made on the user's behalf.
std::optional<std::string> present_folder(const std::optional<std::string>& path);

}  // namespace kiv::platform
