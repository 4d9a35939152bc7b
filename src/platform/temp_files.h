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

// Opens the folder (not a link to one) and takes a lock on it, held while
// the answered descriptor, or a copy of it in another process, stays open:
// an exclusive one, or one shared with every other holder of a shared one.
// EWOULDBLOCK when it cannot be had at once.
SysResult<Fd> lock_dir(const std::string& path, bool shared = false);

// Removes every folder directly in `parent` whose name starts with `prefix`,
// that this user owns and on which no one holds a lock (`lock_dir`): what
// runs that ended before they could remove their own left behind.
void remove_unlocked_dirs(const std::string& parent, const std::string& prefix);

}  // namespace kiv::platform
