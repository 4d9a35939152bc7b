#include "shell/post_message.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "shell/http_text.h"
#include "shell/page_json.h"
#include "shell/page_names.h"

namespace kiv {
namespace {

using Fail = std::unexpected<std::string>;

// A header value may hold any byte but the controls (tab allowed) and DEL.
bool header_value_valid(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// The form's members, in the order of the array form.
enum class Member { kCmd, kCallback, kError, kPayload, kOptions, kKey, kOther };
constexpr std::array<std::string_view, 6> kMemberNames = {"cmd",     "callback", "error",
                                                          "payload", "options",  kKeyField};

Member member_named(const JsonString& name) {
  for (std::size_t i = 0; i < kMemberNames.size(); ++i) {
    if (name.is(kMemberNames[i])) return static_cast<Member>(i);
  }
  return Member::kOther;
}

// The members of "options" that are read.
enum class Option { kBlocked, kHeaders, kOther };

Option option_named(const JsonString& name) {
  if (name.is("customProtocolIpcBlocked")) return Option::kBlocked;
  if (name.is("headers")) return Option::kHeaders;
  return Option::kOther;
}

// One value as the reader met it, for as long as its event lasts.
struct Value {
  enum Kind { kNull, kBoolean, kNumber, kString, kObject, kArray } kind;
  bool boolean = false;
  const JsonNumber* number = nullptr;
  const JsonString* text = nullptr;
};

std::expected<std::string, std::string> text_of(const Value& value, std::string_view name) {
  if (value.kind != Value::kString) {
    return Fail("invalid type for `" + std::string(name) + "`: expected a string");
  }
  return value.text->value();
}

// An unsigned integer, or -0, as the JSON library reads them; an integer
// beyond 64 bits is a float there.
std::expected<std::uint32_t, std::string> number_of(const Value& value, std::string_view name) {
  if (value.kind == Value::kNumber && value.number->kind != JsonNumber::kFloat) {
    const char* first = value.number->text.data();
    const char* last = first + value.number->text.size();
    if (value.number->kind == JsonNumber::kUnsigned) {
      std::uint64_t number = 0;
      if (std::from_chars(first, last, number).ec == std::errc() && number <= 0xFFFFFFFFull) {
        return static_cast<std::uint32_t>(number);
      }
    } else {
      std::int64_t number = 0;
      if (std::from_chars(first, last, number).ec == std::errc() && number == 0) return 0;
    }
  }
  return Fail("invalid type for `" + std::string(name) + "`: expected a 32-bit unsigned integer");
}

// What a pass over the form keeps besides the members it checks.
enum class Keep { kNothing, kHeaders, kHeadersAndPayload };

// Reads the form as the reader goes, keeping only the members it needs: the
// open arrays and objects are a count, every other value is looked at and
// let go. Faults of the form's members are kept until the end, so that a
// text that is no JSON at all is reported as such. In a taking pass it also
// collects the headers, and builds the payload when asked to.
class FormReader : public JsonEvents {
 public:
  explicit FormReader(Keep keep)
      : taking_(keep != Keep::kNothing), building_(keep == Keep::kHeadersAndPayload) {}

  bool null() override {
    return scalar({Value::kNull}, [](auto& b) { return b.null(); });
  }
  bool boolean(bool v) override {
    return scalar({Value::kBoolean, v}, [v](auto& b) { return b.boolean(v); });
  }
  bool number(const JsonNumber& v) override {
    return scalar({Value::kNumber, false, &v}, [&v](auto& b) { return b.number(v); });
  }
  bool string(const JsonString& v) override {
    return scalar({Value::kString, false, nullptr, &v}, [&v](auto& b) { return b.string(v); });
  }
  bool start_object() override {
    return open({Value::kObject}, [](auto& b) { return b.start_object(); });
  }
  bool start_array() override {
    return open({Value::kArray}, [](auto& b) { return b.start_array(); });
  }
  bool end_object() override {
    return close([](auto& b) { return b.end_object(); });
  }
  bool end_array() override {
    return close([](auto& b) { return b.end_array(); });
  }
  bool key(const JsonString& name) override;

  // The form read by the checking pass, or its first fault.
  std::expected<PostMessageCall, std::string> form() &&;
  // What the taking pass collected.
  std::vector<std::pair<std::string, std::string>> take_headers() { return std::move(headers_); }
  Json take_payload() { return payload_ ? std::move(*payload_).take() : Json(); }

 private:
  // Whether a value (or a key of an object) `depth` levels deep is the
  // payload or lies inside it: the top-level value is 1 deep.
  bool in_payload(std::size_t depth) const { return member_ == Member::kPayload && depth >= 2; }

  // Hands an event to the payload's builder when it is built.
  template <class Forward>
  bool to_payload(std::size_t depth, Forward forward) {
    if (!building_ || !in_payload(depth) || forward(*payload_)) return true;
    return fail(payload_->failure().value_or(std::string(kJsonTooDeep)));
  }

  template <class Forward>
  bool scalar(Value value, Forward forward) {
    look_at(value);
    return to_payload(depth_ + 1, forward);
  }

  template <class Forward>
  bool open(Value value, Forward forward) {
    look_at(value);
    ++depth_;
    if (depth_ > kMaxJsonDepth) {
      // A payload too deep is refused only to a call with the key; the
      // rest of the text is read on, its depth counted, nothing kept.
      if (building_ || !in_payload(depth_)) return fail(std::string(kJsonTooDeep));
      payload_too_deep_ = true;
      return true;
    }
    return to_payload(depth_, forward);
  }

  template <class Forward>
  bool close(Forward forward) {
    if (!to_payload(depth_, forward)) return false;
    --depth_;
    // Only the headers object itself closes back to the depth of the
    // options' members, and only the options object to the top level.
    if (depth_ == 2) headers_open_ = false;
    if (depth_ == 1) options_open_ = false;
    return true;
  }

  void look_at(const Value& value);
  void member_value(const Value& value);
  void option_value(const Value& value);
  void header_value(const Value& value);

  const bool taking_;
  const bool building_;
  std::size_t depth_ = 0;  // open arrays and objects
  std::optional<Value::Kind> top_;
  std::size_t top_count_ = 0;  // elements of a top-level array
  Member member_ = Member::kOther;
  Option option_ = Option::kOther;
  bool options_open_ = false;
  bool headers_open_ = false;
  std::string header_name_;

  // What the checking pass keeps: a member's value, or its fault; none when
  // the member is missing.
  std::optional<std::expected<std::string, std::string>> cmd_, key_;
  std::optional<std::expected<std::uint32_t, std::string>> callback_, error_;
  bool payload_seen_ = false;
  bool payload_too_deep_ = false;
  bool blocked_ = false;
  std::optional<std::string> options_fault_, blocked_fault_, headers_fault_;

  // What the taking pass collects: the headers in order, by lower-case name.
  std::vector<std::pair<std::string, std::string>> headers_;
  std::unordered_map<std::string, std::size_t> header_index_;
  std::optional<PageJsonBuilder> payload_;
};

bool FormReader::key(const JsonString& name) {
  if (in_payload(depth_)) return to_payload(depth_, [&name](auto& b) { return b.key(name); });
  if (depth_ == 1) {
    member_ = member_named(name);
  } else if (depth_ == 2 && options_open_) {
    option_ = option_named(name);
  } else if (depth_ == 3 && headers_open_) {
    header_name_ = name.value();
  }
  return true;
}

// A value whose parent stands `depth_` levels deep. Texts are copied out only
// for the command, the key and a header.
void FormReader::look_at(const Value& value) {
  if (depth_ == 0) {
    top_ = value.kind;
  } else if (depth_ == 1) {
    if (top_ == Value::kArray) {
      member_ = top_count_ < kMemberNames.size() ? static_cast<Member>(top_count_) : Member::kOther;
      ++top_count_;
    }
    member_value(value);
  } else if (depth_ == 2 && options_open_) {
    option_value(value);
  } else if (depth_ == 3 && headers_open_) {
    header_value(value);
  }
}

// A later member of the same name replaces an earlier one.
void FormReader::member_value(const Value& value) {
  switch (member_) {
    case Member::kCmd:
      cmd_ = text_of(value, "cmd");
      break;
    case Member::kCallback:
      callback_ = number_of(value, "callback");
      break;
    case Member::kError:
      error_ = number_of(value, "error");
      break;
    case Member::kKey:
      key_ = text_of(value, kKeyField);
      break;
    case Member::kPayload:
      payload_seen_ = true;
      if (building_) payload_.emplace();
      break;
    case Member::kOptions:
      blocked_ = false;
      options_fault_.reset();
      blocked_fault_.reset();
      headers_fault_.reset();
      headers_.clear();
      header_index_.clear();
      options_open_ = value.kind == Value::kObject;
      if (!options_open_ && value.kind != Value::kNull) {
        options_fault_ = "invalid type for `options`: expected an object";
      }
      break;
    case Member::kOther:
      break;
  }
}

void FormReader::option_value(const Value& value) {
  if (option_ == Option::kBlocked) {
    blocked_fault_.reset();
    if (value.kind == Value::kBoolean) {
      blocked_ = value.boolean;
    } else {
      blocked_fault_ = "invalid type for `customProtocolIpcBlocked`: expected a boolean";
    }
  } else if (option_ == Option::kHeaders) {
    headers_fault_.reset();
    headers_.clear();
    header_index_.clear();
    headers_open_ = value.kind == Value::kObject;
    if (!headers_open_) headers_fault_ = "invalid type for `headers`: expected an object";
  }
}

// One header: every name and value is checked, the first fault counts; the
// taking pass keeps each name once, the later value replacing the earlier.
void FormReader::header_value(const Value& value) {
  if (headers_fault_) return;
  if (!http_token(header_name_)) {
    headers_fault_ = "invalid HTTP header name";
  } else if (value.kind != Value::kString) {
    headers_fault_ = "invalid type for header `" + header_name_ + "`: expected a string";
  } else if (std::string text = value.text->value(); !header_value_valid(text)) {
    headers_fault_ = "invalid HTTP header value";
  } else if (taking_) {
    auto [at, added] = header_index_.try_emplace(ascii_lower(header_name_), headers_.size());
    if (added) {
      headers_.emplace_back(std::move(header_name_), std::move(text));
    } else {
      headers_[at->second].second = std::move(text);
    }
  }
}

std::expected<PostMessageCall, std::string> FormReader::form() && {
  if (top_ == Value::kObject) {
    const std::pair<bool, Member> required[] = {{cmd_.has_value(), Member::kCmd},
                                                {callback_.has_value(), Member::kCallback},
                                                {error_.has_value(), Member::kError},
                                                {payload_seen_, Member::kPayload},
                                                {key_.has_value(), Member::kKey}};
    for (auto [present, member] : required) {
      if (!present) {
        return Fail("missing field `" +
                    std::string(kMemberNames[static_cast<std::size_t>(member)]) + "`");
      }
    }
  } else if (top_ == Value::kArray) {
    if (top_count_ != kMemberNames.size()) {
      return Fail("invalid length " + std::to_string(top_count_) +
                  ", expected an array of 6 elements");
    }
  } else {
    return Fail("expected an object or an array of 6 elements");
  }
  if (!*cmd_) return Fail(cmd_->error());
  if (!*callback_) return Fail(callback_->error());
  if (!*error_) return Fail(error_->error());
  for (const auto* fault : {&options_fault_, &blocked_fault_, &headers_fault_}) {
    if (*fault) return Fail(**fault);
  }
  if (!*key_) return Fail(key_->error());

  PostMessageCall out;
  out.call.cmd = std::move(**cmd_);
  out.call.callback = **callback_;
  out.call.error = **error_;
  out.call.key = std::move(**key_);
  out.custom_protocol_blocked = blocked_;
  out.payload_too_deep = payload_too_deep_;
  return out;
}

}  // namespace

std::expected<PostMessageCall, std::string> post_message_read(std::string_view text) {
  if (text.size() > kMaxMessageTextBytes) return Fail(kMessageTooLarge);
  FormReader reader(Keep::kNothing);
  if (auto failure = json_scan(text, reader)) return Fail(std::move(*failure));
  return std::move(reader).form();
}

std::expected<void, std::string> post_message_take(std::string_view text, PostMessageCall& form) {
  // The channel-data command, the one that needs no grant, reads no payload:
  // none is built for it, however large or deep.
  const bool payload_read = form.call.cmd != kChannelDataCommand;
  if (payload_read && form.payload_too_deep) return Fail(std::string(kJsonTooDeep));
  FormReader reader(payload_read ? Keep::kHeadersAndPayload : Keep::kHeaders);
  if (auto failure = json_scan(text, reader)) return Fail(std::move(*failure));
  for (auto& [name, value] : reader.take_headers()) {
    form.call.headers.add(std::move(name), std::move(value));
  }
  form.call.body = reader.take_payload();
  return {};
}

}  // namespace kiv
