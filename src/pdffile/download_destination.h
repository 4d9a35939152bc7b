#pragma once

#include <optional>
#include <string>

namespace kiv {

// Where a download of the pages goes: the Downloads folder joined with the file
// name of the destination the web view proposed ("KIV-download" when it has
// none), or the proposal itself when there is no Downloads folder.
std::string download_destination(const std::optional<std::string>& downloads,
                                 const std::string& proposed);

}  // namespace kiv
