#include "platform/temp_files.h"

#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

namespace kiv::platform {

SysResult<std::string> make_temp_dir(const std::string& parent, const std::string& prefix) {
  std::string path = parent + "/" + prefix + "XXXXXX";
  if (::mkdtemp(path.data()) == nullptr) return std::unexpected(errno);
  return path;
}

SysResult<void> write_new_file(const std::string& path, std::span<const std::uint8_t> bytes,
                               bool executable) {
  const int raw = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                         executable ? 0700 : 0600);
  if (raw < 0) return std::unexpected(errno);
  Fd fd(raw);
  auto written = write_full(fd, bytes);
  if (!written) return std::unexpected(written.error());
  if (*written != bytes.size()) return std::unexpected(EIO);
  return {};
}

void remove_tree(const std::string& path) {
  ::nftw(
      path.c_str(),
      [](const char* name, const struct stat*, int, struct FTW*) {
        ::remove(name);  // what cannot be removed stays; the walk goes on
        return 0;
      },
      16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace kiv::platform
