// libFuzzer target for the storey splitter's STEP reader and string decoder.
// The input is read as a whole file: header scan, then the DATA section fed
// in pieces whose sizes come from the input itself, and the table is checked
// against a plain byte-at-a-time reading of the same rules. The Name decoder
// gets the input as a string body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/utf8.h"
#include "ifcsplit/step_scanner.h"
#include "ifcsplit/step_string.h"
#include "support/step_oracle.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const std::string decoded = kiv::step_string_decode(bytes);
  check(kiv::utf8_valid(decoded) || !kiv::utf8_valid(bytes));

  const kiv::HeaderScan header = kiv::scan_header(bytes, /*at_eof=*/true);
  if (header.status != kiv::HeaderScan::Status::kFound) return 0;
  check(header.length <= size && header.length <= kiv::kMaxHeaderBytes);

  kiv::EntityTable table;
  kiv::StepScanner scanner(table);
  // Piece sizes from the first byte, so pieces straddle every kind of token.
  const std::size_t piece = 1 + (size > 0 ? data[0] % 97 : 0);
  for (std::size_t at = header.length; at < size; at += piece) {
    const std::size_t n = std::min(piece, size - at);
    scanner.feed(data + at, n, at);
  }
  scanner.finish();
  if (scanner.failed()) return 0;

  const auto expected = kiv::test::oracle_scan(bytes.substr(header.length), header.length);
  check(expected.size() == table.size());
  for (std::uint32_t i = 0; i < table.size(); ++i) {
    const kiv::EntityRecord record = table.record(i);
    const auto refs = kiv::ifc_entity_refs(table, i);
    check(record.offset == expected[i].offset && record.length == expected[i].length);
    check(table.types[record.type] == kiv::utf8_lossy(expected[i].type));
    check(std::vector<kiv::EntityRef>(refs.begin(), refs.end()) == expected[i].refs);
    check(record.offset + record.length <= size);
    check(table.resolve(expected[i].id) != kiv::kNoEntity);
  }
  return 0;
}
