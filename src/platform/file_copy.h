#pragma once

#include <string>

#include "platform/files.h"

namespace kiv::platform {

// Copies the regular file `from` to `to`, replacing `to` in one step: the data
// goes to the sibling `to` + ".part" first, by the kernel's own copy where it
// can, so a large file never passes through this program's memory, and the
// sibling is renamed over `to` once complete. The sibling is made afresh: a
// link or special file of that name is removed, never written through. The copy keeps the source's
// permission bits. Copying a file onto itself (or onto another name of the
// same file) leaves its content as it was. On failure the sibling is removed
// and `to` is untouched.
SysResult<void> copy_file_replacing(const std::string& from, const std::string& to);

}  // namespace kiv::platform
