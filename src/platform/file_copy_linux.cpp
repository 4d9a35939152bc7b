#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_copy.h"

namespace kiv::platform {
namespace {

// Moves the rest of `in` to `out`: copy_file_range first, then sendfile where
// the file systems refuse it; both keep the data in the kernel.
SysResult<void> copy_data(int in, int out) {
  bool kernel_copy = true;
  for (;;) {
    constexpr std::size_t kStep = std::size_t{1} << 30;
    ssize_t n = -1;
    if (kernel_copy) {
      n = ::copy_file_range(in, nullptr, out, nullptr, kStep, 0);
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
        kernel_copy = false;
        continue;
      }
    } else {
      n = ::sendfile(out, in, nullptr, kStep);
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) return {};
  }
}

}  // namespace

SysResult<void> copy_file_replacing(const std::string& from, const std::string& to) {
  auto source = open_file(from, OpenMode::kRead);
  if (!source) return std::unexpected(source.error());
  struct stat st;
  if (::fstat(source->get(), &st) != 0) return std::unexpected(errno);
  if (!S_ISREG(st.st_mode)) return std::unexpected(EINVAL);

  const std::string part = to + ".part";
  auto created = create_fresh_file(part, 0600);
  if (!created) return std::unexpected(created.error());
  Fd target = std::move(*created);
  auto copied = copy_data(source->get(), target.get());
  // The umask may have taken bits at creation; the copy must keep them (the
  // server program stays executable).
  if (copied && ::fchmod(target.get(), st.st_mode & 07777) != 0) copied = std::unexpected(errno);
  if (copied && ::close(target.release()) != 0) copied = std::unexpected(errno);
  if (copied) copied = rename_replace(part, to);
  if (!copied) {
    target = Fd();
    ::unlink(part.c_str());
  }
  return copied;
}

}  // namespace kiv::platform
