#include "pdffile/part_file.h"

#include "platform/files.h"

namespace kiv {

std::string part_path(const std::string& target) { return target + ".part"; }

Result<std::uint64_t> write_piece(const std::string& target, std::uint64_t at,
                                  std::span<const std::uint8_t> piece, bool last) {
  const std::string part = part_path(target);
  {
    // A first piece starts a new file: whatever holds the part's name (an
    // earlier part, a planted link, a pipe) is removed, never written through.
    auto file = at == 0 ? platform::create_fresh_file(part, 0666)
                        : platform::open_file(part, platform::OpenMode::kWriteExisting);
    if (!file) return fail_os(file.error());
    if (at != 0) {
      auto info = platform::file_info(*file);
      if (!info) return fail_os(info.error());
      // A repeated, skipped or out-of-order piece is refused before it touches the part.
      if (info->size != at) return fail(kOffsetDoesNotMatch);
    }
    if (auto moved = platform::seek(*file, at); !moved) return fail_os(moved.error());
    auto written = platform::write_full(*file, piece);
    if (!written) return fail_os(written.error());
    if (*written < piece.size()) return fail(kFailedToWrite);
    if (last) {
      if (auto synced = platform::sync_data(*file); !synced) return fail_os(synced.error());
    }
  }  // closed here, before the rename
  if (last) {
    if (auto renamed = platform::rename_replace(part, target); !renamed) {
      return fail_os(renamed.error());
    }
  }
  return at + piece.size();
}

Result<void> replace_file(const std::string& target, std::span<const std::uint8_t> content) {
  auto written = write_piece(target, 0, content, /*last=*/true);
  if (!written) return std::unexpected(written.error());
  return {};
}

}  // namespace kiv
