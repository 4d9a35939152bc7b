#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace kiv::platform {
namespace {

FileInfo to_info(const struct stat& st) {
  FileInfo info;
  info.is_dir = S_ISDIR(st.st_mode);
  info.is_regular = S_ISREG(st.st_mode);
  info.is_symlink = S_ISLNK(st.st_mode);
  info.size = static_cast<std::uint64_t>(st.st_size);
  const std::int64_t seconds = st.st_mtim.tv_sec;
  const std::int64_t millis = st.st_mtim.tv_nsec / 1000000;  // tv_nsec is never negative
  info.mtime_ms = seconds * 1000 + millis;
  return info;
}

std::unexpected<int> last_error() { return std::unexpected(errno); }

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

SysResult<Fd> open_file(const std::string& path, OpenMode mode) {
  // Without blocking: opening a pipe waits for its other end, for ever when
  // none comes, and these calls run on the thread that draws the window.
  int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  switch (mode) {
    case OpenMode::kRead:
      flags |= O_RDONLY;
      break;
    case OpenMode::kWriteExisting:
      flags |= O_WRONLY | O_NOFOLLOW;
      break;
  }
  const int raw = ::open(path.c_str(), flags);
  // A socket, and a pipe without a reader opened for writing, answer "no
  // such device" here.
  if (raw < 0) return std::unexpected(errno == ENXIO ? kNotRegularFile : errno);
  Fd fd(raw);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return last_error();
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return std::unexpected(kNotRegularFile);
  // A regular file reads and writes alike either way; the flag goes so that
  // no later call on the file meets it.
  const int status = ::fcntl(fd.get(), F_GETFL);
  if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return last_error();
  return fd;
}

SysResult<Fd> create_fresh_file(const std::string& path, unsigned mode) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return last_error();
  const int raw =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (raw < 0) return last_error();
  return Fd(raw);
}

SysResult<FileInfo> file_info(const Fd& fd) {
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return last_error();
  return to_info(st);
}

SysResult<FileInfo> path_info(const std::string& path, bool follow) {
  struct stat st;
  const int rc = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return last_error();
  return to_info(st);
}

SysResult<void> seek(const Fd& fd, std::uint64_t offset) {
  // The cast wraps offsets of 2^63 and above to negative values on purpose:
  // the system then refuses them with its own error.
  if (::lseek(fd.get(), static_cast<off_t>(offset), SEEK_SET) < 0) return last_error();
  return {};
}

SysResult<std::size_t> read_full(const Fd& fd, std::span<std::uint8_t> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = ::read(fd.get(), buffer.data() + done, buffer.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

SysResult<std::size_t> write_full(const Fd& fd, std::span<const std::uint8_t> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = ::write(fd.get(), buffer.data() + done, buffer.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

SysResult<void> sync_data(const Fd& fd) {
  if (::fdatasync(fd.get()) != 0) {
    // Some file systems offer only the full flush.
    if (errno != EINVAL || ::fsync(fd.get()) != 0) return last_error();
  }
  return {};
}

SysResult<void> rename_replace(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  return {};
}

SysResult<void> remove_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return last_error();
  return {};
}

SysResult<void> remove_empty_dir(const std::string& path) {
  if (::rmdir(path.c_str()) != 0) return last_error();
  return {};
}

SysResult<void> make_dirs(const std::string& path) {
  if (path.empty()) return std::unexpected(ENOENT);
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  int error = errno;
  if (error == ENOENT) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return std::unexpected(error);
    if (auto parent = make_dirs(path.substr(0, slash)); !parent) return parent;
    if (::mkdir(path.c_str(), 0777) == 0) return {};
    error = errno;
  }
  if (error == EEXIST) {
    // Another folder-maker may have won the race; only a non-folder fails.
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  }
  return std::unexpected(error);
}

SysResult<std::string> canonical_path(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return last_error();
  return std::string(resolved.get());
}

SysResult<void> list_dir(const std::string& path, const std::function<void(DirEntry&&)>& visit) {
  const int dir_fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return last_error();
  DIR* dir = ::fdopendir(dir_fd);
  if (dir == nullptr) {
    const int error = errno;
    ::close(dir_fd);
    return std::unexpected(error);
  }
  struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, DirCloser> closer(dir);
  for (;;) {
    errno = 0;
    const struct dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    // readdir gives no size or time, so one fstatat per entry is the floor.
    struct stat st;
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    visit(DirEntry{name, to_info(st)});
  }
  return {};
}

}  // namespace kiv::platform
