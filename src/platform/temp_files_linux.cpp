/*
 * Makes, writes, locks and removes private temporary folders and files. A run holds a lock_dir
 * lock on its own folder. remove_unlocked_dirs tries an exclusive lock on each matching folder and
 * removes only those it gets and this user owns, so the folders of live runs are kept.
 */
#include "platform/temp_files.h"

#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace kiv::platform {

SysResult<std::string> make_temp_dir(const std::string& parent, const std::string& prefix) {
  std::string path = parent + "/" + prefix + "XXXXXX";
  // mkdtemp replaces the six X's in place and creates the folder with mode 0700.
  if (::mkdtemp(path.data()) == nullptr) return std::unexpected(errno);
  return path;
}

SysResult<void> write_new_file(const std::string& path, std::span<const std::uint8_t> bytes,
                               bool executable) {
  // With O_EXCL, an existing file, or a link in its place, fails with EEXIST instead of being
  // overwritten.
  const int raw = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                         executable ? 0700 : 0600);
  if (raw < 0) return std::unexpected(errno);
  Fd fd(raw);
  auto written = write_full(fd, bytes);
  if (!written) return std::unexpected(written.error());
  if (*written != bytes.size()) return std::unexpected(EIO);
  return {};
}

// FTW_DEPTH visits a folder's contents before the folder, so the folder is empty when it is
// removed. FTW_PHYS keeps links from being followed, and 16 caps the descriptors the walk keeps
// open.
void remove_tree(const std::string& path) {
  ::nftw(
      path.c_str(),
      [](const char* name, const struct stat*, int, struct FTW*) {
        ::remove(name);  // what cannot be removed stays; the walk goes on
        return 0;
      },
      16, FTW_DEPTH | FTW_PHYS);
}

SysResult<Fd> lock_dir(const std::string& path, bool shared) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  if (::flock(fd.get(), (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) return std::unexpected(errno);
  return fd;
}

void remove_unlocked_dirs(const std::string& parent, const std::string& prefix) {
  std::vector<std::string> names;
  if (!list_dir(parent, [&](DirEntry&& entry) {
        if (entry.info.is_dir && !entry.info.is_symlink && entry.name.starts_with(prefix)) {
          names.push_back(std::move(entry.name));
        }
      })) {
    return;
  }
  for (const std::string& name : names) {
    const std::string path = parent + "/" + name;
    auto locked = lock_dir(path);
    // A folder locked by a live run, or removed in the meantime, is skipped.
    if (!locked) continue;
    struct stat info {};
    // In a shared temporary folder another user's folder of that name is
    // none of this program's business.
    if (::fstat(locked->get(), &info) != 0 || info.st_uid != ::geteuid()) continue;
    remove_tree(path);
  }
}

}  // namespace kiv::platform
