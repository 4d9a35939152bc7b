#pragma once

#include <optional>
#include <string>

namespace kiv::platform {

// The program of the desktop's default application for a file of this name
// (its type is guessed from the name), as its desktop entry names it; none
// when the desktop has no default application for the type.
std::optional<std::string> default_app_program(const std::string& file_name);

}  // namespace kiv::platform
