#pragma once

#include <optional>
#include <string>

namespace kiv::platform {

// The desktop entry of the desktop's default application for a file type.
struct DefaultApp {
  std::string exec;  // its Exec line, unescaped as a key-file string
  std::string name;
  std::string icon;  // empty when it names none
  std::string location;  // the entry file, when known
};

// The default application for a file of this name (its type is guessed from
// the name); none when the desktop has none for the type, or it has no
// command line of its own to start.
std::optional<DefaultApp> default_app_for(const std::string& file_name);

}  // namespace kiv::platform
