#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "common/json.h"

namespace kiv {

// JSON from a page nests at most this many arrays and objects deep. Deeper
// text is refused while it is read: copying, comparing or writing a value
// recurses once per level, and a page's 200,000 levels overflow the stack.
inline constexpr std::size_t kMaxJsonDepth = 512;

// The refusal text of JSON that nests deeper than kMaxJsonDepth.
inline constexpr std::string_view kJsonTooDeep = "JSON nested deeper than 512 levels";

// Reads one JSON value from a page: the value, or the JSON reader's failure
// text (kJsonTooDeep for nesting beyond the bound, read no further).
std::expected<Json, std::string> page_json_parse(std::string_view text);

// A page's JSON read with one member of its top-level object or array left
// out: the member's place holds null, and its content is read past, however
// deep, without being kept.
struct SkimmedJson {
  Json value;
  bool left_out_too_deep = false;  // the member nests deeper than kMaxJsonDepth
};

// As page_json_parse, leaving out the member named `key` of a top-level
// object, or the element at `index` of a top-level array.
std::expected<SkimmedJson, std::string> page_json_skim(std::string_view text, std::string_view key,
                                                       std::size_t index);

}  // namespace kiv
