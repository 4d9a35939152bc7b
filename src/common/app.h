#pragma once

#include <functional>

#include "common/config.h"
#include "common/known_folders.h"
#include "common/services.h"

namespace kiv {

class Runtime;
class Opened;
class Ai;

// The application handle: what every handler and task reaches the running
// program through. It outlives every call; the pointers are never null in the
// running program (tests leave out what the code under test does not use).
struct App {
  const Config* config = nullptr;
  KnownFolders folders;
  Runtime* runtime = nullptr;
  Opened* opened = nullptr;
  Ai* ai = nullptr;
  FileManager* file_manager = nullptr;
  LinkOpener* link_opener = nullptr;
  Dialogs* dialogs = nullptr;
  MainWindowAccess* main_window = nullptr;
  // The shell's clean-up for an exit that skips the exit handler (the update's
  // installer start); empty when there is nothing to clean up.
  std::function<void()> cleanup_before_exit;
};

}  // namespace kiv
