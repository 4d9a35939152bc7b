#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/files.h"

namespace kiv::platform {

// Makes a new folder "<parent>/<prefix>XXXXXX" readable only by the user and
// answers its path.
SysResult<std::string> make_temp_dir(const std::string& parent, const std::string& prefix);

// Writes a file that must not exist yet, readable and writable only by the
// user, executable too when asked.
SysResult<void> write_new_file(const std::string& path, std::span<const std::uint8_t> bytes,
                               bool executable);

// Removes the folder with everything in it; links are removed, not followed.
void remove_tree(const std::string& path);

}  // namespace kiv::platform
