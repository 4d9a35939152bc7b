#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/utf8.h"

namespace kiv {

// A string of a JSON text as it stands between its quotes, already checked
// (UTF-8, escapes): nothing is copied until its value is asked for, and it can
// be looked at piece by piece, in place.
class JsonString {
 public:
  JsonString(std::string_view raw, bool escaped) : raw_(raw), escaped_(escaped) {}

  // Reads the value in pieces, in order: each a run of plain bytes of the
  // text or the bytes one escape stands for. Lives no longer than the string.
  class Reader {
   public:
    explicit Reader(const JsonString& text) : text_(text) {}
    // The next piece, never empty but at the end.
    std::string_view next();

   private:
    const JsonString& text_;
    std::size_t at_ = 0;
    char scratch_[kUtf8MaxBytes];
  };

  // The text the string stands for.
  std::string value() const;
  // At most the first `limit` bytes of it: only as much is read.
  std::string prefix(std::size_t limit) const;
  // Whether it stands for `plain`, compared in place.
  bool is(std::string_view plain) const;
  // Whether the two stand for the same text, ASCII letters in either case
  // alike, compared in place.
  bool same_ascii_folded(const JsonString& other) const;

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
