#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ifcsplit/entity_table.h"

namespace kiv {

inline constexpr std::size_t kMaxHeaderBytes = 1048576;
inline constexpr std::size_t kMaxTypeNameBytes = 64;
inline constexpr std::size_t kMaxTypeNames = 65536;
inline constexpr std::uint64_t kMaxEntityBytes = 0xFFFFFFFFu;
// Entity indexes and one past them must differ from kNoEntity.
inline constexpr std::size_t kMaxEntities = 0xFFFFFFFEu;
inline constexpr std::uint64_t kMaxReferenceBytes = 0xFFFFFFFFu;
inline constexpr const char* kTooManyTypes = "too many entity types (more than 65536)";

// Where the header of a STEP file ends: after the line that ends with
// "DATA;" (or is "data;" in any case), line feed included.
struct HeaderScan {
  enum class Status {
    kFound,     // length is the header's byte count
    kNoData,    // the bytes ended before a line ended the header
    kTooLong,   // the header passed kMaxHeaderBytes
    kNotIfc,    // the header does not begin with "ISO-10303-21"
    kNeedMore,  // more bytes are needed (only when not at the end of the file)
  };
  Status status;
  std::size_t length = 0;
};

// Scans the first bytes of a file; `at_eof` tells that they are all of it.
// Given at least kMaxHeaderBytes + 1 bytes or the whole file, never kNeedMore.
HeaderScan scan_header(std::string_view bytes, bool at_eof);

// Interns type names: the same bytes always get the same index.
class TypeInterner {
 public:
  // The index of the name, appending its text to `types` when it is new, or
  // -1 when the name is new and kMaxTypeNames names are taken.
  std::int32_t intern(const std::uint8_t* name, std::size_t length,
                      std::vector<std::string>& types);

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t index_plus_one = 0;
  };
  void rehash();

  std::vector<Slot> slots_;
  std::vector<std::string> raw_;  // each name's bytes, by index
};

// The DATA-section state machine: consumes the bytes after the header in any
// pieces and records every complete entity in the table. It never fails on
// malformed input; what it reports is a model beyond what the table can
// record (too many type names, entities or references, an entity too long),
// after which it records nothing more.
class StepScanner {
 public:
  explicit StepScanner(EntityTable& table) : table_(table) {}

  // `offset` is the file offset of data[0]; pieces must follow each other.
  void feed(const std::uint8_t* data, std::size_t size, std::uint64_t offset);
  // The file ended: an entity still open is dropped with its references, and
  // the table is readied for lookups.
  void finish();
  bool failed() const { return !failure_.empty(); }
  // The failure's text; empty while there is none.
  const std::string& failure() const { return failure_; }

 private:
  enum class State { kNormal, kSlash, kComment, kStar, kId, kType, kArgs };

  std::size_t next_special(const std::uint8_t* data, std::size_t size, std::size_t pos);
  std::size_t scan_id(const std::uint8_t* data, std::size_t size, std::size_t pos);
  std::size_t scan_type(const std::uint8_t* data, std::size_t size, std::size_t pos);
  std::size_t scan_args(const std::uint8_t* data, std::size_t size, std::size_t pos,
                        std::uint64_t offset);
  void end_reference();
  void end_entity(std::uint64_t semicolon);

  EntityTable& table_;
  TypeInterner interner_;
  State state_ = State::kNormal;
  std::string failure_;

  // The entity being read.
  std::uint64_t start_ = 0;
  std::uint64_t id_ = 0;
  bool has_digit_ = false;
  std::size_t refs_start_ = 0;
  std::uint8_t name_[kMaxTypeNameBytes] = {};
  std::size_t name_length_ = 0;
  std::int64_t depth_ = 0;
  bool in_string_ = false;
  bool in_ref_ = false;
  std::uint64_t ref_ = 0;
  std::int64_t ref_depth_ = 0;

  // Bit mask of the interesting bytes of the 64-byte block at block_.
  std::size_t block_ = 0;
  std::uint64_t block_mask_ = 0;
};

}  // namespace kiv
