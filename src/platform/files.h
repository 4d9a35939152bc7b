#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>

namespace kiv::platform {

// System calls answer their value or the errno of the failure.
template <typename T>
using SysResult = std::expected<T, int>;

// The program's own error number beside the system's: the path names a pipe,
// a socket or a device where a regular file is needed.
inline constexpr int kNotRegularFile = -1;

// An open file descriptor, closed when dropped.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  ~Fd();
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

struct FileInfo {
  bool is_dir = false;
  bool is_regular = false;
  bool is_symlink = false;
  std::uint64_t size = 0;
  // Last-write time in whole milliseconds since 1970-01-01 UTC, rounded down;
  // negative before 1970.
  std::int64_t mtime_ms = 0;
};

struct DirEntry {
  std::string name;  // bytes as the file system holds them
  FileInfo info;     // of the entry itself; links are not followed
};

enum class OpenMode {
  kRead,           // read only
  kWriteExisting,  // write, the file must exist and be no link
};

// Opens a regular file (or, for reading, a folder). A pipe, socket or device
// is refused with kNotRegularFile at once: the open never waits for a peer,
// and such a file is never read or written in place of a document.
SysResult<Fd> open_file(const std::string& path, OpenMode mode);
// Makes `path` a new, empty regular file open for writing, whatever held the
// name before: that is removed first (a link itself, never its target), and
// the file is then created exclusively without following a link, so a link
// planted between the two steps fails the call instead of being written
// through. Permission bits `mode` less the umask. Every writer of a file that
// is renamed into place when complete starts it here.
SysResult<Fd> create_fresh_file(const std::string& path, unsigned mode);
SysResult<FileInfo> file_info(const Fd& fd);
// Attributes of the path; with follow unset a link describes itself.
SysResult<FileInfo> path_info(const std::string& path, bool follow);

// Moves the file position. Offsets of 2^63 and above reach the system as
// negative values, and its refusal is the answer.
SysResult<void> seek(const Fd& fd, std::uint64_t offset);
// Reads until the buffer is full or the file ends; answers the bytes read.
SysResult<std::size_t> read_full(const Fd& fd, std::span<std::uint8_t> buffer);
// Writes the whole buffer, retrying short writes; answers the bytes written,
// which is less than the buffer only when a write made no progress.
SysResult<std::size_t> write_full(const Fd& fd, std::span<const std::uint8_t> buffer);
// Flushes the file's data to the disk.
SysResult<void> sync_data(const Fd& fd);

// Replaces `to` by `from` in one step (same file system).
SysResult<void> rename_replace(const std::string& from, const std::string& to);
SysResult<void> remove_file(const std::string& path);
SysResult<void> remove_empty_dir(const std::string& path);
// Creates the folder and every missing folder above it; an existing folder is no failure.
SysResult<void> make_dirs(const std::string& path);
// The path with every link resolved, as the file system reports it.
SysResult<std::string> canonical_path(const std::string& path);

// Calls the visitor for each entry of the folder in the order the file system
// lists them, "." and ".." left out. Entries whose attributes cannot be read are
// skipped. Fails only when the listing cannot start.
SysResult<void> list_dir(const std::string& path, const std::function<void(DirEntry&&)>& visit);

}  // namespace kiv::platform
