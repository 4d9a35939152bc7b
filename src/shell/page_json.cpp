/*
 * Turns the scanner's events into one Json value. PageJsonBuilder keeps the root, a stack of
 * pointers to the open arrays and objects, and the last key read. Each value goes into the
 * innermost open container, under that key in an object or at the end of an array, or becomes the
 * root when none is open. page_json_parse answers either the scan's failure text or the built
 * root.
 */
#include "shell/page_json.h"

#include <charconv>
#include <cstdint>

namespace kiv {

std::optional<Json> page_json_number(const JsonNumber& number) {
  const char* first = number.text.data();
  const char* last = first + number.text.size();
  // Integers try 64 bits first. One beyond, such as 18446744073709551616, makes from_chars fail
  // and goes on to the library.
  if (number.kind == JsonNumber::kUnsigned) {
    std::uint64_t value = 0;
    if (std::from_chars(first, last, value).ec == std::errc()) return Json(value);
  } else if (number.kind == JsonNumber::kNegative) {
    std::int64_t value = 0;
    if (std::from_chars(first, last, value).ec == std::errc()) return Json(value);
  }
  // A fraction, an exponent or an integer beyond 64 bits: a float, as the
  // library reads it, in every locale.
  try {
    return Json::parse(number.text);
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

bool PageJsonBuilder::number(const JsonNumber& number) {
  auto value = page_json_number(number);
  if (!value) return fail("number overflow parsing '" + std::string(number.text) + "'");
  return add(std::move(*value));
}

bool PageJsonBuilder::key(const JsonString& name) {
  key_ = name.value();
  return true;
}

// Puts the value where the reader stands; answers where it went.
Json* PageJsonBuilder::place(Json value) {
  if (open_.empty()) {
    root_ = std::move(value);
    return &root_;
  }
  Json& parent = *open_.back();
  if (parent.is_object()) {
    // operator[] overwrites a member already there, so a repeated key keeps its last value.
    Json& slot = parent[key_];
    slot = std::move(value);
    return &slot;
  }
  parent.push_back(std::move(value));
  return &parent.back();
}

bool PageJsonBuilder::add(Json value) {
  place(std::move(value));
  return true;
}

bool PageJsonBuilder::open(Json container) {
  // With 512 already open, the next start fails before anything is placed, so 512 levels read and
  // 513 do not.
  if (open_.size() + 1 > kMaxJsonDepth) return fail(std::string(kJsonTooDeep));
  open_.push_back(place(std::move(container)));
  return true;
}

bool PageJsonBuilder::close() {
  open_.pop_back();
  return true;
}

std::expected<Json, std::string> page_json_parse(std::string_view text) {
  PageJsonBuilder builder;
  if (auto failure = json_scan(text, builder)) return std::unexpected(std::move(*failure));
  return std::move(builder).take();
}

}  // namespace kiv
