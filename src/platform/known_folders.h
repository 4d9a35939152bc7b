#pragma once

#include "common/known_folders.h"

namespace kiv::platform {

// Looks the folders up through the desktop's user-dirs settings and XDG variables.
KnownFolders known_folders_from_system();

}  // namespace kiv::platform
