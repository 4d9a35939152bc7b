#pragma once

#include <optional>
#include <string>

#include "common/command_error.h"

namespace kiv {

// Services of the desktop shell. The GTK program implements them; tests answer
// them. Every method may be called from any thread unless it says otherwise.

// Shows folders and files in the system's file manager.
class FileManager {
 public:
  virtual ~FileManager() = default;
  // Opens the folder in the file manager.
  virtual Result<void> show_folder(const std::string& folder) = 0;
  // Opens the file's folder with the file selected; "path doesn't exist" when
  // there is no such file.
  Result<void> show_item(const std::string& path);

 protected:
  // Shows an existing file selected in its folder.
  virtual Result<void> reveal(const std::string& path) = 0;
};

// Opens URLs with the system's default handler.
class LinkOpener {
 public:
  virtual ~LinkOpener() = default;
  virtual Result<void> open_with_system(const std::string& url) = 0;
};

enum class DialogIcon { kInfo, kWarning };

// Native dialogs. Each call blocks the calling worker thread until the user
// answers; never call them on the main thread.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // A message with two buttons; true when the user chose the affirmative one.
  virtual bool ask(const std::string& title, const std::string& text, DialogIcon icon,
                   const std::string& yes_label, const std::string& no_label) = 0;
  // A warning with the single default confirmation button.
  virtual void warn(const std::string& title, const std::string& text) = 0;
  // A folder picker; the picked folder's path, or none when the user cancelled.
  virtual std::optional<std::string> pick_folder(const std::string& title) = 0;
};

// The window labelled "main", reached from any thread.
class MainWindowAccess {
 public:
  virtual ~MainWindowAccess() = default;
  virtual bool exists() = 0;
  // The window title, or none when there is no window or it cannot be read.
  virtual std::optional<std::string> title() = 0;
  virtual Result<void> set_title(const std::string& title) = 0;
  // Restore, show and focus; failures are ignored.
  virtual void bring_to_front() = 0;
  // Evaluates the script in the main window's page without awaiting its result.
  virtual void run_script(const std::string& script) = 0;
};

}  // namespace kiv
