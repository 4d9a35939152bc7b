#include "shell/page_json.h"

#include <optional>
#include <vector>

#include "shell/http_text.h"

namespace kiv {
namespace {

// Builds the value as the reader goes, holding the open arrays and objects
// on a stack of its own, so that no depth of the text costs more than a bit
// of the reader's own state while a member is read past.
class BoundedBuilder {
 public:
  struct LeftOut {
    std::string_view key;
    std::size_t index;
  };

  explicit BoundedBuilder(std::optional<LeftOut> left_out) : left_out_(left_out) {}

  bool null() { return add(Json(nullptr)); }
  bool boolean(bool value) { return add(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return add(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return add(Json(value)); }
  bool number_float(Json::number_float_t value, const Json::string_t&) { return add(Json(value)); }
  bool string(Json::string_t& value) { return add(Json(std::move(value))); }
  bool binary(Json::binary_t&) { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(Json::string_t& name) {
    if (skipping_ == 0) key_ = std::move(name);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    return fail(json_reader_failure(e));
  }

  std::expected<SkimmedJson, std::string> result() && {
    if (failure_) return std::unexpected(std::move(*failure_));
    return SkimmedJson{std::move(root_), left_out_too_deep_};
  }

 private:
  bool fail(std::string text) {
    if (!failure_) failure_ = std::move(text);
    return false;
  }

  // Whether the next member of the top-level value is the one left out.
  bool leaves_out_next() const {
    if (!left_out_ || open_.size() != 1) return false;
    const Json& top = *open_.front();
    return top.is_object() ? key_ == left_out_->key : top_count_ == left_out_->index;
  }

  // Puts the value where the reader stands; answers where it went.
  Json* place(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *open_.back();
    if (open_.size() == 1) ++top_count_;
    if (parent.is_object()) {
      Json& slot = parent[key_];
      slot = std::move(value);
      return &slot;
    }
    parent.push_back(std::move(value));
    return &parent.back();
  }

  bool add(Json value) {
    if (skipping_ > 0) return true;
    if (leaves_out_next()) value = nullptr;
    place(std::move(value));
    return true;
  }

  bool open(Json container) {
    if (skipping_ > 0) {
      ++skipping_;
      if (open_.size() + skipping_ > kMaxJsonDepth) left_out_too_deep_ = true;
      return true;
    }
    if (leaves_out_next()) {
      place(Json(nullptr));
      skipping_ = 1;
      return true;
    }
    if (open_.size() + 1 > kMaxJsonDepth) return fail(std::string(kJsonTooDeep));
    open_.push_back(place(std::move(container)));
    return true;
  }

  bool close() {
    if (skipping_ > 0) {
      --skipping_;
      return true;
    }
    open_.pop_back();
    return true;
  }

  const std::optional<LeftOut> left_out_;
  Json root_;
  // The open arrays and objects, outermost first. A pointer stays valid: only
  // the innermost one grows while it is open.
  std::vector<Json*> open_;
  std::string key_;
  std::size_t top_count_ = 0;  // members of the top-level value so far
  std::size_t skipping_ = 0;   // open levels inside the member left out
  bool left_out_too_deep_ = false;
  std::optional<std::string> failure_;
};

std::expected<SkimmedJson, std::string> parse(std::string_view text,
                                              std::optional<BoundedBuilder::LeftOut> left_out) {
  BoundedBuilder builder(left_out);
  try {
    Json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const std::exception& e) {
    // Nothing the reader throws is expected; its text still goes to the page.
    return std::unexpected(json_reader_failure(e));
  }
  return std::move(builder).result();
}

}  // namespace

std::expected<Json, std::string> page_json_parse(std::string_view text) {
  auto parsed = parse(text, std::nullopt);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return std::move(parsed->value);
}

std::expected<SkimmedJson, std::string> page_json_skim(std::string_view text, std::string_view key,
                                                       std::size_t index) {
  return parse(text, BoundedBuilder::LeftOut{key, index});
}

}  // namespace kiv
