#pragma once

#include <optional>
#include <string>

namespace kiv {

// The user's folders the program uses; a missing one is none. The program fills
// this from the desktop's settings at start, tests point it at temporary folders.
struct KnownFolders {
  std::optional<std::string> documents;    // XDG documents folder
  std::optional<std::string> home;         // the user's home folder
  std::optional<std::string> downloads;    // XDG download folder
  std::optional<std::string> config_home;  // roaming application data ($XDG_CONFIG_HOME)
  std::optional<std::string> data_home;    // local application data ($XDG_DATA_HOME)
  std::optional<std::string> temp;         // the user's temporary folder
};

}  // namespace kiv
