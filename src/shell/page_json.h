#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "shell/json_scanner.h"

namespace kiv {

// JSON from a page nests at most this many arrays and objects deep. Deeper
// text is refused while it is read: copying, comparing or writing a value
// recurses once per level, and a page's 200,000 levels overflow the stack.
inline constexpr std::size_t kMaxJsonDepth = 512;

// The refusal text of JSON that nests deeper than kMaxJsonDepth.
inline constexpr std::string_view kJsonTooDeep = "JSON nested deeper than 512 levels";

// A number of a page's JSON as a value: an integer that fits 64 bits as such,
// any other as the JSON library reads it; none for one beyond a double's range.
std::optional<Json> page_json_number(const JsonNumber& number);

// Builds the value of the events, at most kMaxJsonDepth deep.
class PageJsonBuilder : public JsonEvents {
 public:
  bool null() override { return add(Json(nullptr)); }
  bool boolean(bool value) override { return add(Json(value)); }
  bool number(const JsonNumber& number) override;
  bool string(const JsonString& text) override { return add(Json(text.value())); }
  bool key(const JsonString& name) override;
  bool start_object() override { return open(Json::object()); }
  bool start_array() override { return open(Json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  // The value built, once the events of one whole value have come.
  Json take() && { return std::move(root_); }

 private:
  Json* place(Json value);
  bool add(Json value);
  bool open(Json container);
  bool close();

  Json root_;
  // The open arrays and objects, outermost first. A pointer stays valid: only
  // the innermost one grows while it is open.
  std::vector<Json*> open_;
  std::string key_;
};

// Reads one JSON value from a page: the value, or the JSON reader's failure
// text (kJsonTooDeep for nesting beyond the bound, read no further).
std::expected<Json, std::string> page_json_parse(std::string_view text);

}  // namespace kiv
