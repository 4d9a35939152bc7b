#pragma once

#include <expected>
#include <string>

namespace kiv::platform {

// Hand-offs to the desktop. Failures answer the desktop's own message.

// Opens the URI with the default handler for its scheme or file type.
std::expected<void, std::string> open_uri_with_default(const std::string& uri);
// Asks the file manager to show the folder; falls back to opening it.
std::expected<void, std::string> file_manager_show_folder(const std::string& folder);
// Asks the file manager to show the file selected in its folder; falls back to
// opening the folder.
std::expected<void, std::string> file_manager_show_item(const std::string& path);

}  // namespace kiv::platform
