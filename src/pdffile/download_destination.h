#pragma once

#include <optional>
#include <string>

namespace kiv {

// Where a download of the pages goes: the Downloads folder joined with the file
// name of the destination the web view proposed ("KIV-download" when it has
// none), or none, leaving the web view's own choice, when there is no
// Downloads folder or the one the settings name does not exist.
std::optional<std::string> download_destination(const std::optional<std::string>& downloads,
                                                const std::string& proposed);

}  // namespace kiv
