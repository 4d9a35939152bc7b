#include "platform/session_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace kiv::platform {

SysResult<std::string> session_dir(const std::string& fallback_parent, const std::string& name) {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    // Anyone who may write to the folder could put their own socket in place
    // of ours, so only the user's own folder, closed to others' writes, counts.
    struct stat st;
    if (::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
        (st.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
      return std::string(runtime);
    }
  }
  if (auto made = make_dirs(fallback_parent); !made) return std::unexpected(made.error());
  const std::string dir = fallback_parent + "/" + name;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno);
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(errno);
  // Another user's folder, or one that others may enter, would let them reach
  // or replace the socket: refuse it instead of using it.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 0077) != 0) {
    return std::unexpected(EPERM);
  }
  return dir;
}

SysResult<Fd> lock_file_exclusive(const std::string& path) {
  const int raw = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (raw < 0) return std::unexpected(errno);
  Fd fd(raw);
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return fd;
    if (errno != EINTR) return std::unexpected(errno);
  }
}

}  // namespace kiv::platform
