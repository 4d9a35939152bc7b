/*
 * Finds the end of a STEP header and scans the DATA section into an EntityTable. feed runs a state
 * machine whose state lives in StepScanner, so an entity, a reference or a comment may be split
 * across pieces; scan_id, scan_type and scan_args each take over from feed for one part of an
 * entity, and end_entity records the finished entity and interns its type. next_special finds the
 * next byte that can change the state from 64-byte bit masks, built with AVX2 or SSE2 when
 * available, and caches one block's mask within a feed call. finish drops an entity left open and
 * seals the table.
 */
#include "ifcsplit/step_scanner.h"

#include <cstring>

#include "common/utf8.h"
#include "ifcsplit/unicode_text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kiv {
namespace {

// An id or reference never exceeds this, so it fits the table's 32-bit fields.
constexpr std::uint64_t kMaxId = 0xFFFFFFFFu;

// The DATA section's own white space: not vertical tab, nothing beyond ASCII.
constexpr bool is_space(std::uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
constexpr bool is_digit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// A decimal value that stops growing at the largest 32-bit id.
constexpr std::uint64_t add_digit(std::uint64_t value, std::uint8_t digit) {
  // value is at most kMaxId before the step, so value * 10 + 9 fits in 64 bits and only the clamp
  // limits the result; "#99999999999" reads as kMaxId.
  const std::uint64_t next = value * 10 + (digit - '0');
  return next > kMaxId ? kMaxId : next;
}

// The bytes that change the state of an argument list or of a comment:
// # ' ( ) * / ; -- the three in the middle are 0x28 to 0x2A.
constexpr bool is_special(std::uint8_t c) {
  return c == '#' || c == '\'' || c == '(' || c == ')' || c == '*' || c == '/' || c == ';';
}

// Bit i is set when byte i is special; count is at most 64 and is less only for the last block of
// a piece.
std::uint64_t special_mask_scalar(const std::uint8_t* p, std::size_t count) {
  std::uint64_t mask = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (is_special(p[i])) mask |= std::uint64_t{1} << i;
  }
  return mask;
}

#if defined(__x86_64__)
// The target attribute lets this function use AVX2 without the whole file needing it; it runs only
// when the processor check below allows.
__attribute__((target("avx2"))) std::uint64_t special_mask64_avx2(const std::uint8_t* p) {
  const __m256i hash = _mm256_set1_epi8('#');
  const __m256i quote = _mm256_set1_epi8('\'');
  const __m256i slash = _mm256_set1_epi8('/');
  const __m256i semicolon = _mm256_set1_epi8(';');
  const __m256i paren = _mm256_set1_epi8('(');
  const __m256i two = _mm256_set1_epi8(2);
  std::uint64_t mask = 0;
  for (int k = 0; k < 2; ++k) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k));
    const __m256i from_paren = _mm256_sub_epi8(v, paren);
    // v minus '(' wraps bytes below '(' to large unsigned values, and min(x, 2) == x holds only
    // for x up to 2. ')' gives 1 and is a hit, while '\'' gives 0xFF and is not.
    const __m256i in_range = _mm256_cmpeq_epi8(_mm256_min_epu8(from_paren, two), from_paren);
    const __m256i hit = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi8(v, hash), _mm256_cmpeq_epi8(v, quote)),
        _mm256_or_si256(
            _mm256_or_si256(_mm256_cmpeq_epi8(v, slash), _mm256_cmpeq_epi8(v, semicolon)),
            in_range));
    // The 32-bit movemask is widened without sign extension, so its upper half cannot set bits of
    // the other block.
    mask |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(hit)))
            << (32 * k);
  }
  return mask;
}
#endif

// One bit per byte of the 64 bytes at p that is special.
std::uint64_t special_mask64_sse2(const std::uint8_t* p) {
#if defined(__SSE2__)
  const __m128i hash = _mm_set1_epi8('#');
  const __m128i quote = _mm_set1_epi8('\'');
  const __m128i slash = _mm_set1_epi8('/');
  const __m128i semicolon = _mm_set1_epi8(';');
  const __m128i paren = _mm_set1_epi8('(');
  const __m128i two = _mm_set1_epi8(2);
  std::uint64_t mask = 0;
  // Four 16-byte loads cover the same 64 bytes that the AVX2 version covers with two.
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const __m128i from_paren = _mm_sub_epi8(v, paren);
    const __m128i in_range = _mm_cmpeq_epi8(_mm_min_epu8(from_paren, two), from_paren);
    const __m128i hit = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, hash), _mm_cmpeq_epi8(v, quote)),
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, slash), _mm_cmpeq_epi8(v, semicolon)),
                     in_range));
    mask |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(hit)))
            << (16 * k);
  }
  return mask;
#else
  // Without SSE2 the scalar loop gives the same mask for a full block.
  return special_mask_scalar(p, 64);
#endif
}

using MaskFunction = std::uint64_t (*)(const std::uint8_t*);

// Chosen once by what the processor offers.
const MaskFunction special_mask64 = [] {
#if defined(__x86_64__)
  // __builtin_cpu_supports is checked once when the pointer is initialised at startup, not on each
  // block.
  if (__builtin_cpu_supports("avx2")) return &special_mask64_avx2;
#endif
  return &special_mask64_sse2;
}();

// A line ends the header either when it is exactly "DATA;" in any case after trimming, or when its
// trimmed end reads "DATA;" in upper case, so "ENDSEC;DATA;" also counts.
bool line_ends_header(std::string_view line) {
  const std::string text = utf8_lossy(line);
  const std::string_view both = trim_white_space(text);
  // Only a five-byte trimmed line can equal "DATA;", so longer lines skip the case-folding loop.
  if (both.size() == 5) {
    static constexpr char kData[] = "DATA;";
    bool same = true;
    for (std::size_t i = 0; i < 5; ++i) {
      char c = both[i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      same = same && c == kData[i];
    }
    if (same) return true;
  }
  return trim_white_space_end(text).ends_with("DATA;");
}

// Mixes the name eight bytes at a time, seeded with its length, so names differing only in length
// or in any byte hash apart.
std::uint64_t name_hash(const std::uint8_t* name, std::size_t length) {
  std::uint64_t hash = 0x9E3779B97F4A7C15ull ^ length;
  std::size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, name + i, 8);
    hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
    hash ^= hash >> 32;
  }
  if (i < length) {
    std::uint64_t word = 0;
    // The tail of up to seven bytes is read into a zeroed word, so bytes past the name are never
    // read.
    std::memcpy(&word, name + i, length - i);
    hash = (hash ^ word) * 0xC4CEB9FE1A85EC53ull;
  }
  // Folding the high bits down spreads them into the low bits that the interner's mask keeps.
  return hash ^ (hash >> 29);
}

}  // namespace

// Lines are taken one by one up to each line feed. For "ISO-10303-21;\nDATA;\n" the first line
// ends at 14 and does not end the header; the second ends at 20 and does, giving kFound with
// length 20.
HeaderScan scan_header(std::string_view bytes, bool at_eof) {
  std::size_t length = 0;
  for (;;) {
    if (length == bytes.size()) {
      return {at_eof ? HeaderScan::Status::kNoData : HeaderScan::Status::kNeedMore, 0};
    }
    const std::size_t feed = bytes.find('\n', length);
    std::size_t end = feed == std::string_view::npos ? bytes.size() : feed + 1;
    // The limit applies to each line's end, so a long header is refused even before a line ends
    // it.
    if (end > kMaxHeaderBytes) return {HeaderScan::Status::kTooLong, 0};
    // A last line without a line feed is judged only at end of file, as more bytes could still
    // lengthen it.
    if (feed == std::string_view::npos && !at_eof) return {HeaderScan::Status::kNeedMore, 0};
    const std::string_view line = bytes.substr(length, end - length);
    length = end;
    if (!line_ends_header(line)) continue;
    const std::string header = utf8_lossy(bytes.substr(0, length));
    // Leading white space before the ISO-10303-21 prefix is allowed; a file starting with "hello"
    // is refused here once its DATA line is found.
    if (!trim_white_space_start(header).starts_with("ISO-10303-21")) {
      return {HeaderScan::Status::kNotIfc, 0};
    }
    return {HeaderScan::Status::kFound, length};
  }
}

// The table is probed linearly from the hash's low bits; a slot stores its index plus one, so zero
// marks it empty.
std::int32_t TypeInterner::intern(const std::uint8_t* name, std::size_t length,
                                  std::vector<std::string>& types) {
  const std::uint64_t hash = name_hash(name, length);
  // The table is kept at most half full; the first call finds no slots, since (0 + 1) * 2 > 0, and
  // so allocates 64.
  if ((raw_.size() + 1) * 2 > slots_.size()) rehash();
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.index_plus_one == 0) {
      // The limit is checked only for a new name, so names already known still resolve once
      // kMaxTypeNames are taken.
      if (raw_.size() == kMaxTypeNames) return -1;
      raw_.emplace_back(reinterpret_cast<const char*>(name), length);
      // raw_ keeps the exact bytes for comparisons, while types receives the lossily converted
      // text.
      types.push_back(utf8_lossy(raw_.back()));
      slot.hash = hash;
      slot.index_plus_one = static_cast<std::uint32_t>(raw_.size());
      return static_cast<std::int32_t>(raw_.size() - 1);
    }
    // Equal hashes are confirmed by length and bytes, so two names whose hashes collide still get
    // separate indexes.
    if (slot.hash == hash) {
      const std::string& known = raw_[slot.index_plus_one - 1];
      if (known.size() == length && std::memcmp(known.data(), name, length) == 0) {
        return static_cast<std::int32_t>(slot.index_plus_one - 1);
      }
    }
  }
}

void TypeInterner::rehash() {
  std::vector<Slot> old;
  old.swap(slots_);
  // Sizes start at 64 and double, staying powers of two, so masking with size - 1 picks a slot.
  slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.index_plus_one == 0) continue;
    // The stored hashes are reused; names are not hashed again when the table grows.
    std::size_t i = slot.hash & mask;
    while (slots_[i].index_plus_one != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

// pos & ~63 gives the 64-byte block holding pos; returns size when no special byte remains.
std::size_t StepScanner::next_special(const std::uint8_t* data, std::size_t size, std::size_t pos) {
  std::size_t block = pos & ~std::size_t{63};
  std::uint64_t mask;
  // block_ caches the last block's mask, so scans that resume within one block do not rebuild it.
  if (block == block_) {
    mask = block_mask_;
  } else {
    // Only the last block of a piece can be short, and the scalar loop masks just its size - block
    // bytes, so no load reads past the data.
    mask = block + 64 <= size ? special_mask64(data + block)
                              : special_mask_scalar(data + block, size - block);
  }
  block_ = block;
  block_mask_ = mask;
  // Bits for bytes before pos are cleared; for pos 70 the block is 64 and bits 0 to 5 go.
  mask &= ~std::uint64_t{0} << (pos & 63);
  while (mask == 0) {
    block += 64;
    if (block >= size) return size;
    mask = block + 64 <= size ? special_mask64(data + block)
                              : special_mask_scalar(data + block, size - block);
    block_ = block;
    block_mask_ = mask;
  }
  // The lowest set bit is the first special byte at or after pos.
  return block + static_cast<std::size_t>(__builtin_ctzll(mask));
}

void StepScanner::feed(const std::uint8_t* data, std::size_t size, std::uint64_t offset) {
  // The cached mask belongs to the previous piece's memory, so it is dropped before this piece is
  // scanned.
  block_ = ~std::size_t{0};
  std::size_t pos = 0;
  while (pos < size && failure_.empty()) {
    switch (state_) {
      case State::kNormal: {
        std::size_t p = next_special(data, size, pos);
        while (p < size && data[p] != '#' && data[p] != '/') p = next_special(data, size, p + 1);
        if (p >= size) return;
        pos = p + 1;
        if (data[p] == '/') {
          state_ = State::kSlash;
          break;
        }
        // A "#" outside a comment starts an entity.
        state_ = State::kId;
        start_ = offset + p;
        id_ = 0;
        has_digit_ = false;
        // refs_start_ marks where this entity's references begin, so finish can drop them if the
        // entity never ends.
        refs_start_ = table_.ref_bytes();
        break;
      }
      case State::kSlash:
        // Anything but "*" is handled again as outside a comment, so "/#1=..."
        // still starts the entity.
        if (data[pos] == '*') {
          state_ = State::kComment;
          ++pos;
        } else {
          state_ = State::kNormal;
        }
        break;
      case State::kComment: {
        // Within a comment only '*' is sought; memchr finds it without the special-byte masks.
        const void* star = std::memchr(data + pos, '*', size - pos);
        if (star == nullptr) return;
        pos = static_cast<std::size_t>(static_cast<const std::uint8_t*>(star) - data) + 1;
        state_ = State::kStar;
        break;
      }
      case State::kStar: {
        const std::uint8_t c = data[pos++];
        if (c == '/') {
          state_ = State::kNormal;
        } else if (c != '*') {
          state_ = State::kComment;
        }
        break;
      }
      case State::kId:
        pos = scan_id(data, size, pos);
        break;
      case State::kType:
        pos = scan_type(data, size, pos);
        break;
      case State::kArgs:
        pos = scan_args(data, size, pos, offset);
        break;
    }
  }
}

std::size_t StepScanner::scan_id(const std::uint8_t* data, std::size_t size, std::size_t pos) {
  while (pos < size) {
    // White space is skipped between digits as well, so "#1 2=" reads as id 12.
    const std::uint8_t c = data[pos++];
    if (is_digit(c)) {
      id_ = add_digit(id_, c);
      has_digit_ = true;
    } else if (!is_space(c)) {
      // The byte is consumed either way: after an abandoned entity it starts
      // neither a comment nor another entity.
      if (c == '=' && has_digit_) {
        state_ = State::kType;
        name_length_ = 0;
      } else {
        state_ = State::kNormal;
      }
      return pos;
    }
  }
  return pos;
}

// The name is gathered up to the next '(' and may arrive over several pieces, since name_length_
// persists between calls.
std::size_t StepScanner::scan_type(const std::uint8_t* data, std::size_t size, std::size_t pos) {
  const void* found = std::memchr(data + pos, '(', size - pos);
  const std::size_t end =
      found == nullptr ? size
                       : static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - data);
  // White space is dropped and letters are upper-cased; bytes after the first kMaxTypeNameBytes
  // are left out, so names agreeing in those bytes share one type.
  for (std::size_t i = pos; i < end && name_length_ < kMaxTypeNameBytes; ++i) {
    std::uint8_t c = data[i];
    if (is_space(c)) continue;
    if (c >= 'a' && c <= 'z') c = static_cast<std::uint8_t>(c - 'a' + 'A');
    name_[name_length_++] = c;
  }
  if (found == nullptr) return size;
  state_ = State::kArgs;
  depth_ = 1;
  in_string_ = false;
  in_ref_ = false;
  // Depth 1 means inside the argument list itself; scanning resumes just after the '('.
  return end + 1;
}

inline void StepScanner::end_reference() {
  // A reference at depth 2 or more lies within a nested list rather than being a direct argument.
  in_ref_ = false;
  // The value saturates like an entity's id, so it names the entity whose id
  // reads the same way; #0 names nothing.
  if (ref_ >= 1) table_.add_ref({static_cast<std::uint32_t>(ref_), ref_depth_ >= 2});
}

std::size_t StepScanner::scan_args(const std::uint8_t* data, std::size_t size, std::size_t pos,
                                   std::uint64_t offset) {
  for (;;) {
    // A reference still open at the end of a piece keeps in_ref_ set, so its digits continue with
    // the next piece.
    if (in_ref_) {
      while (pos < size && is_digit(data[pos])) ref_ = add_digit(ref_, data[pos++]);
      if (pos == size) return pos;
      end_reference();
    }
    if (in_string_) {
      // A doubled quote inside a string closes it and at once opens it again, so no special
      // handling is needed; '#', '(' and ';' inside strings are ignored.
      const void* quote = std::memchr(data + pos, '\'', size - pos);
      if (quote == nullptr) return size;
      pos = static_cast<std::size_t>(static_cast<const std::uint8_t*>(quote) - data) + 1;
      in_string_ = false;
      continue;
    }
    const std::size_t p = next_special(data, size, pos);
    if (p >= size) return size;
    pos = p + 1;
    switch (data[p]) {
      case '#':
        in_ref_ = true;
        ref_ = 0;
        ref_depth_ = depth_;
        break;
      case '\'':
        in_string_ = true;
        break;
      case '(':
        ++depth_;
        break;
      case ')':
        // depth_ is signed, so an extra ')' takes it to zero or below and the next ';' ends the
        // entity.
        --depth_;
        break;
      case ';':
        // A ';' inside a nested list does not end the entity.
        if (depth_ <= 0) {
          end_entity(offset + p);
          state_ = State::kNormal;
          return pos;
        }
        break;
      default:  // "/" and "*" mean nothing inside an entity
        break;
    }
  }
}

void StepScanner::end_entity(std::uint64_t semicolon) {
  // The table keeps a length, an entity index and a reference position in 32
  // bits each; a model past that is refused rather than split wrongly.
  const std::uint64_t length = semicolon - start_ + 1;
  if (length > kMaxEntityBytes) {
    failure_ = "entity #" + std::to_string(id_) + " is too long (more than " +
               std::to_string(kMaxEntityBytes) + " bytes)";
    return;
  }
  // Each failure sets failure_, which stops feed's loop, so nothing later is recorded.
  if (table_.size() >= kMaxEntities) {
    failure_ = "too many entities (more than " + std::to_string(kMaxEntities) + ")";
    return;
  }
  if (table_.ref_bytes() > kMaxReferenceBytes) {
    failure_ =
        "too many references (more than " + std::to_string(kMaxReferenceBytes) + " bytes of them)";
    return;
  }
  // The type is interned only once the entity is complete, so entities dropped by finish add no
  // type names.
  const std::int32_t type = interner_.intern(name_, name_length_, table_.types);
  if (type < 0) {
    failure_ = kTooManyTypes;
    return;
  }
  table_.add_entity(static_cast<std::uint32_t>(id_), start_, static_cast<std::uint32_t>(length),
                    static_cast<std::uint16_t>(type));
}

void StepScanner::finish() {
  // In these states an entity has started but not ended, so its references are removed from the
  // table.
  if (state_ == State::kId || state_ == State::kType || state_ == State::kArgs) {
    table_.drop_refs_from(refs_start_);
  }
  state_ = State::kNormal;
  // The table is sealed even after a failure.
  table_.seal();
}

}  // namespace kiv
