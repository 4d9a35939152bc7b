/*
 * Reads an IFC file in loads of kReadBufferBytes. The first load is checked for the STEP header up
 * to its DATA line, and the header text is kept in the table. The rest of that load, and every
 * later load, is fed to one StepScanner together with its offset in the file, so entities that
 * cross a load boundary are joined by the scanner. Header failures map to one of three texts, and
 * a scanner failure ends the read at once.
 */
#include "ifcsplit/entity_reader.h"

#include <memory>
#include <span>
#include <string_view>

#include "ifcsplit/step_scanner.h"
#include "platform/files.h"

namespace kiv {

Result<EntityTable> read_entity_table(const std::string& path) {
  auto file = platform::open_file(path, platform::OpenMode::kRead);
  if (!file) return fail_os(file.error());
  // Not zero-filled: fresh memory costs its first touch, and read fills it.
  auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kReadBufferBytes);
  auto read = platform::read_full(*file, {buffer.get(), kReadBufferBytes});
  if (!read) return fail_os(read.error());

  const std::string_view first(reinterpret_cast<const char*>(buffer.get()), *read);
  // The buffer is far larger than the longest header, so a full one holds
  // every byte the scan may need.
  const HeaderScan header = scan_header(first, *read < kReadBufferBytes);
  switch (header.status) {
    case HeaderScan::Status::kFound:
      break;
    case HeaderScan::Status::kNoData:
    case HeaderScan::Status::kNeedMore:
      return fail("not an IFC file (no DATA section)");
    case HeaderScan::Status::kTooLong:
      return fail("not an IFC file (header too long)");
    case HeaderScan::Status::kNotIfc:
      return fail("not an IFC file");
  }

  EntityTable table;
  table.header.assign(first.substr(0, header.length));
  StepScanner scanner(table);
  // Offsets count from the start of the file, so records point into the file itself.
  std::uint64_t offset = header.length;
  std::size_t start = header.length;
  std::size_t filled = *read;
  for (;;) {
    scanner.feed(buffer.get() + start, filled - start, offset);
    if (scanner.failed()) return fail(scanner.failure());
    offset += filled - start;
    // A short read means the end of the file, so no further read is tried.
    if (filled < kReadBufferBytes) break;
    read = platform::read_full(*file, {buffer.get(), kReadBufferBytes});
    if (!read) return fail_os(read.error());
    // A file that fills the last buffer exactly ends with one read that returns zero.
    if (*read == 0) break;
    start = 0;
    filled = *read;
  }
  scanner.finish();
  return table;
}

}  // namespace kiv
