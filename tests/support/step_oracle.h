#pragma once

// A byte-at-a-time reading of the DATA-section rules, written for plainness
// rather than speed, against which the fast scanner is checked.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ifcsplit/entity_table.h"

namespace kiv::test {

// The offset is where the '#' lies; the length runs from '#' through ';'.
struct OracleEntity {
  std::uint64_t id = 0;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::string type;
  std::vector<EntityRef> refs;
  bool operator==(const OracleEntity&) const = default;
};

inline std::vector<OracleEntity> oracle_scan(std::string_view data, std::uint64_t base) {
  enum { kNormal, kSlash, kComment, kStar, kId, kType, kArgs } state = kNormal;
  std::vector<OracleEntity> out;
  OracleEntity e;
  bool digit = false, in_string = false, in_ref = false;
  std::int64_t depth = 0, ref_depth = 0;
  std::uint64_t ref = 0;
  // Caps at the largest 32-bit value, so the cast to uint32 below never wraps. Since v is itself
  // capped, v * 10 cannot overflow 64 bits.
  const auto sat = [](std::uint64_t v, unsigned char c) {
    const std::uint64_t n = v * 10 + (c - '0');
    return n > 0xFFFFFFFFu ? std::uint64_t{0xFFFFFFFFu} : n;
  };
  const auto space = [](unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
  };
  for (std::size_t i = 0; i < data.size(); ++i) {
    const auto c = static_cast<unsigned char>(data[i]);
    switch (state) {
      case kSlash:
        if (c == '*') {
          state = kComment;
          break;
        }
        state = kNormal;
        // A '/' not followed by '*' hands its next byte to normal handling, so "/#1=" still starts
        // an entity.
        [[fallthrough]];
      case kNormal:
        if (c == '#') {
          state = kId;
          e = OracleEntity{};
          e.offset = base + i;
          digit = false;
        } else if (c == '/') {
          state = kSlash;
        }
        break;
      case kComment:
        if (c == '*') state = kStar;
        break;
      case kStar:
        state = c == '*' ? kStar : c == '/' ? kNormal : kComment;
        break;
      // Spaces are allowed between '#', the digits and '=', but '=' needs at least one digit
      // first. Any other byte, a second '#' included, drops back to kNormal without starting an
      // entity there.
      case kId:
        if (c >= '0' && c <= '9') {
          e.id = sat(e.id, c);
          digit = true;
        } else if (c == '=' && digit) {
          state = kType;
        } else if (!space(c)) {
          state = kNormal;
        }
        break;
      case kType:
        if (c == '(') {
          state = kArgs;
          depth = 1;
          in_string = in_ref = false;
        } else if (!space(c) && e.type.size() < 64) {
          e.type += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        }
        break;
      case kArgs:
        // A reference ends at its first non-digit, and that byte then falls through to the
        // handling below.
        if (in_ref) {
          if (c >= '0' && c <= '9') {
            ref = sat(ref, c);
            break;
          }
          in_ref = false;
          // #0 is not recorded. The flag marks references inside nested parentheses:
          // "#5=X(#1,(#2));" gives #1 unflagged and #2 flagged.
          if (ref >= 1) e.refs.push_back({static_cast<std::uint32_t>(ref), ref_depth >= 2});
        }
        if (c == '\'') {
          // A doubled quote toggles twice, so 'it''s' stays one string. ';', '#' and parentheses
          // inside a string are ignored.
          in_string = !in_string;
        } else if (in_string) {
        } else if (c == '#') {
          in_ref = true;
          ref = 0;
          ref_depth = depth;
        } else if (c == '(') {
          ++depth;
        } else if (c == ')') {
          --depth;
        } else if (c == ';' && depth <= 0) {
          // With base 0, an entity starting at offset 100 and ending with ';' at index 110 has
          // length 11.
          e.length = base + i - e.offset + 1;
          out.push_back(e);
          state = kNormal;
        }
        break;
    }
  }
  return out;
}

}  // namespace kiv::test
