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

char ascii_folded(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_folded(c);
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

// A string member, left where it stands in the text.
std::expected<JsonString, std::string> text_of(const Value& value, std::string_view name) {
  if (value.kind != Value::kString) {
    return Fail("invalid type for `" + std::string(name) + "`: expected a string");
  }
  return *value.text;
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

// What a header can have wrong, in the order it is checked.
enum class HeaderFault { kName, kType, kValue };

// A header's name as the first reading looks at it: in place, read once.
struct HeaderName {
  JsonString text;
  std::size_t length = 0;
  std::uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a, ASCII letters folded
  bool token = true;
};

HeaderName header_name_of(const JsonString& name) {
  HeaderName out{name};
  JsonString::Reader reader(name);
  for (std::string_view piece = reader.next(); !piece.empty(); piece = reader.next()) {
    out.length += piece.size();
    out.token = out.token && http_token(piece);
    for (char c : piece) {
      out.hash = (out.hash ^ static_cast<unsigned char>(ascii_folded(c))) * 0x100000001b3ull;
    }
  }
  out.token = out.token && out.length > 0;
  return out;
}

bool same_name(const HeaderName& a, const HeaderName& b) {
  return a.length == b.length && a.hash == b.hash && a.text.same_ascii_folded(b.text);
}

std::optional<HeaderFault> header_fault(const HeaderName& name, const Value& value) {
  if (!name.token) return HeaderFault::kName;
  if (value.kind != Value::kString) return HeaderFault::kType;
  JsonString::Reader reader(*value.text);
  for (std::string_view piece = reader.next(); !piece.empty(); piece = reader.next()) {
    if (!header_value_valid(piece)) return HeaderFault::kValue;
  }
  return std::nullopt;
}

// The most of a header's name that a fault text shows: a page's name of any
// length costs no more than this to report. A name shown is a token, ASCII.
constexpr std::size_t kNameShown = 256;

std::string header_fault_text(HeaderFault fault, const JsonString& name) {
  switch (fault) {
    case HeaderFault::kName:
      return "invalid HTTP header name";
    case HeaderFault::kType: {
      std::string shown = name.prefix(kNameShown + 1);
      if (shown.size() > kNameShown) shown.replace(kNameShown, std::string::npos, "\u2026");
      return "invalid type for header `" + shown + "`: expected a string";
    }
    case HeaderFault::kValue:
      break;
  }
  return "invalid HTTP header value";
}

// The headers at fault in one headers object, as the first reading keeps
// them: only the last header of a name counts, so a fault is let go of when
// its name comes again. It keeps the first few faults alone, in text order,
// and with them knows the first one that still counts; once they are all let
// go of, a fault it had no room for may still count, and only a reading that
// keeps every name can tell.
class FirstHeaderFaults {
 public:
  void clear() {
    kept_.clear();
    full_ = false;
  }

  void header(const HeaderName& name, std::optional<HeaderFault> fault) {
    std::erase_if(kept_, [&name](const Kept& kept) { return same_name(kept.name, name); });
    if (!fault) return;
    // Once one fault found no room, none after it is kept either: the kept
    // ones are then all the faults up to there, and the first of them still
    // kept is the first that counts.
    if (full_ || kept_.size() == kKept) {
      full_ = true;
    } else {
      kept_.push_back({name, *fault});
    }
  }

  std::optional<std::string> fault() const {
    if (kept_.empty()) return std::nullopt;
    return header_fault_text(kept_.front().fault, kept_.front().name.text);
  }

 private:
  static constexpr std::size_t kKept = 16;
  struct Kept {
    HeaderName name;
    HeaderFault fault;
  };
  std::vector<Kept> kept_;
  bool full_ = false;
};

// The headers of one headers object as the taking pass collects them, each
// name once in the order of its first coming, by its last value; a name
// whose last value is at fault makes the fault.
class TakenHeaders {
 public:
  void clear() {
    entries_.clear();
    index_.clear();
  }

  void header(const JsonString& name, const Value& value, std::optional<HeaderFault> fault) {
    std::string text = name.value();
    auto [at, added] = index_.try_emplace(ascii_lower(text), entries_.size());
    if (added) entries_.push_back({std::move(text), {}, {}, 0});
    Entry& entry = entries_[at->second];
    entry.fault = fault;
    entry.value = fault ? std::string() : value.text->value();
    entry.last = count_++;
  }

  // The fault of the name whose last value came first among those at fault.
  std::optional<std::string> fault() const {
    const Entry* first = nullptr;
    for (const Entry& entry : entries_) {
      if (entry.fault && (!first || entry.last < first->last)) first = &entry;
    }
    if (!first) return std::nullopt;
    return header_fault_text(*first->fault, JsonString(first->name, false));
  }

  std::vector<std::pair<std::string, std::string>> take() {
    std::vector<std::pair<std::string, std::string>> out;
    out.reserve(entries_.size());
    for (Entry& entry : entries_) out.emplace_back(std::move(entry.name), std::move(entry.value));
    return out;
  }

 private:
  struct Entry {
    std::string name;
    std::string value;
    std::optional<HeaderFault> fault;
    std::size_t last = 0;  // the place of its last coming
  };
  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t> index_;
  std::size_t count_ = 0;
};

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
  std::expected<PostMessageForm, std::string> form() const;
  // What the taking pass collected, and the fault of its headers.
  std::optional<std::string> headers_fault() const { return taken_.fault(); }
  std::vector<std::pair<std::string, std::string>> take_headers() { return taken_.take(); }
  Json take_payload() { return payload_ ? std::move(*payload_).take() : Json(); }

 private:
  // Whether a value (or a key of an object) `depth` levels deep is the
  // payload or lies inside it: the top-level value is 1 deep.
  bool in_payload(std::size_t depth) const { return member_ == Member::kPayload && depth >= 2; }

  // Hands an event to the payload's builder when it is built.
  template <class Forward>
  bool to_payload(std::size_t depth, Forward forward) {
    if (!payload_ || !in_payload(depth) || forward(*payload_)) return true;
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
      // A payload too deep is refused only to a call with the key, and only
      // when no later payload replaces it; the rest of the text is read on,
      // its depth counted, nothing kept.
      if (!in_payload(depth_)) return fail(std::string(kJsonTooDeep));
      payload_too_deep_ = true;
      payload_.reset();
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
  std::optional<JsonString> header_name_;

  // What the checking pass keeps: a member's value, left in the text, or its
  // fault; none when the member is missing.
  std::optional<std::expected<JsonString, std::string>> cmd_, key_;
  std::optional<std::expected<std::uint32_t, std::string>> callback_, error_;
  bool payload_seen_ = false;
  bool payload_too_deep_ = false;
  bool blocked_ = false;
  std::optional<std::string> options_fault_, blocked_fault_, headers_type_fault_;
  FirstHeaderFaults first_faults_;

  // What the taking pass collects.
  TakenHeaders taken_;
  std::optional<PageJsonBuilder> payload_;
};

bool FormReader::key(const JsonString& name) {
  if (in_payload(depth_)) return to_payload(depth_, [&name](auto& b) { return b.key(name); });
  if (depth_ == 1) {
    member_ = member_named(name);
  } else if (depth_ == 2 && options_open_) {
    option_ = option_named(name);
  } else if (depth_ == 3 && headers_open_) {
    header_name_ = name;
  }
  return true;
}

// A value whose parent stands `depth_` levels deep.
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
      payload_too_deep_ = false;
      if (building_) payload_.emplace();
      break;
    case Member::kOptions:
      blocked_ = false;
      options_fault_.reset();
      blocked_fault_.reset();
      headers_type_fault_.reset();
      first_faults_.clear();
      taken_.clear();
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
    headers_type_fault_.reset();
    first_faults_.clear();
    taken_.clear();
    headers_open_ = value.kind == Value::kObject;
    if (!headers_open_) headers_type_fault_ = "invalid type for `headers`: expected an object";
  }
}

// One header: its name and value are checked in place; only the last
// header of a name counts. The taking pass keeps each name once.
void FormReader::header_value(const Value& value) {
  const HeaderName name = header_name_of(*header_name_);
  const auto fault = header_fault(name, value);
  if (taking_) {
    taken_.header(name.text, value, fault);
  } else {
    first_faults_.header(name, fault);
  }
}

std::expected<PostMessageForm, std::string> FormReader::form() const {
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
  for (const auto* fault : {&options_fault_, &blocked_fault_, &headers_type_fault_}) {
    if (*fault) return Fail(**fault);
  }
  if (auto fault = first_faults_.fault()) return Fail(std::move(*fault));
  if (!*key_) return Fail(key_->error());

  PostMessageForm out;
  out.cmd = **cmd_;
  out.key = **key_;
  out.callback = **callback_;
  out.error = **error_;
  out.custom_protocol_blocked = blocked_;
  out.payload_too_deep = payload_too_deep_;
  return out;
}

}  // namespace

std::expected<PostMessageForm, std::string> post_message_read(std::string_view text) {
  if (text.size() > kMaxMessageTextBytes) return Fail(kMessageTooLarge);
  FormReader reader(Keep::kNothing);
  if (auto failure = json_scan(text, reader)) return Fail(std::move(*failure));
  return reader.form();
}

std::expected<void, std::string> post_message_take(std::string_view text,
                                                   const PostMessageForm& form,
                                                   Bridge::Call& call) {
  // The channel-data command, the one that needs no grant, reads no payload:
  // none is built for it, however large or deep. Nor is one too deep.
  const bool payload_read = !form.cmd.is(kChannelDataCommand);
  FormReader reader(payload_read && !form.payload_too_deep ? Keep::kHeadersAndPayload
                                                           : Keep::kHeaders);
  if (auto failure = json_scan(text, reader)) return Fail(std::move(*failure));
  if (auto fault = reader.headers_fault()) return Fail(std::move(*fault));
  if (payload_read && form.payload_too_deep) return Fail(std::string(kJsonTooDeep));
  for (auto& [name, value] : reader.take_headers()) call.headers.add(std::move(name), std::move(value));
  call.body = reader.take_payload();
  return {};
}

}  // namespace kiv
