#pragma once

#include <string>

#include "platform/files.h"

namespace kiv::platform {

// The folder for objects that live as long as the user's session:
// $XDG_RUNTIME_DIR when it names an absolute folder that this user owns and
// that neither group nor others may write to, else the folder
// "<fallback_parent>/<name>" made private to the user (0700). A fallback that
// exists but is not a folder owned by this user, or is open to others, is
// refused with EPERM rather than used.
SysResult<std::string> session_dir(const std::string& fallback_parent, const std::string& name);

// Takes an exclusive lock on the file (made 0600 when missing) without
// waiting: EWOULDBLOCK when another process holds it. The lock lasts as long
// as the answered descriptor is open, and ends with the process.
SysResult<Fd> lock_file_exclusive(const std::string& path);

}  // namespace kiv::platform
