#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kiv {

// A string of a JSON text as it stands between its quotes, already checked
// (UTF-8, escapes): nothing is copied until its value is asked for.
class JsonString {
 public:
  JsonString(std::string_view raw, bool escaped) : raw_(raw), escaped_(escaped) {}
  // The text the string stands for.
  std::string value() const;
  // Whether it stands for `plain`, compared without a copy where it can be.
  bool is(std::string_view plain) const { return escaped_ ? value() == plain : raw_ == plain; }

 private:
  std::string_view raw_;
  bool escaped_;
};

// A number of a JSON text as it stands there, already checked.
struct JsonNumber {
  enum Kind { kUnsigned, kNegative, kFloat };  // kFloat: with a fraction or an exponent
  std::string_view text;
  Kind kind;
};

// Takes the events of one JSON text, in order. A handler that answers false
// stops the reading; it says why with fail().
class JsonEvents {
 public:
  virtual ~JsonEvents() = default;
  virtual bool null() = 0;
  virtual bool boolean(bool value) = 0;
  virtual bool number(const JsonNumber& number) = 0;
  virtual bool string(const JsonString& text) = 0;
  virtual bool key(const JsonString& name) = 0;
  virtual bool start_object() = 0;
  virtual bool end_object() = 0;
  virtual bool start_array() = 0;
  virtual bool end_array() = 0;

  // Stops the reading with the text the page receives; the first one counts.
  bool fail(std::string text);
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  std::optional<std::string> failure_;
};

// Reads `text` as one JSON value (RFC 8259, strict: valid UTF-8 in strings,
// nothing but white space after the value; a leading UTF-8 byte order mark is
// passed over) and hands its events to `events`. Keeps nothing of the text
// and no more state than one bit per open array or object, so any text is
// read in time linear in its size. Answers the failure text ("parse error at
// line L, column C: syntax error while parsing ..."), or the one `events`
// stopped with; none when the whole text was read.
std::optional<std::string> json_scan(std::string_view text, JsonEvents& events);

}  // namespace kiv
