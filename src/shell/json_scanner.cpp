/*
 * Checks JSON text in one forward pass and reports each token to a JsonEvents handler as it is
 * met, without building a tree. run loops over a state that says what may come next, value
 * dispatches on the first byte, and open and close keep the open_ stack of containers. Strings,
 * literals and numbers each move the reader's place past themselves and then call the handler.
 * When a handler call returns false, the scan stops with the failure the handler recorded through
 * fail. Strings arrive as JsonString, a raw slice plus an escape flag, and its Reader decodes them
 * piece by piece.
 */
#include "shell/json_scanner.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/hex.h"
#include "common/utf8.h"

namespace kiv {
namespace {

// The four hexadecimal digits at `at`, or -1.
long hex4(std::string_view text, std::size_t at) {
  // Also -1 when fewer than four bytes remain; 00e9 gives 233.
  if (text.size() < at + 4) return -1;
  long value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const int digit = hex_value(text[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

class Scanner {
 public:
  Scanner(std::string_view text, JsonEvents& events) : text_(text), events_(events) {}

  std::optional<std::string> run();

 private:
  // The first states follow an opening bracket and are the only states where the closing bracket
  // may come at once, so a trailing comma, which leads to kKey or kValue, is refused.
  enum class State { kValue, kFirstValue, kKey, kFirstKey, kAfterValue };

  bool at_end() const { return at_ == text_.size(); }
  bool at(char c) const { return at_ < text_.size() && text_[at_] == c; }
  void skip_space() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }

  // The failure at the reader's place, the first byte that does not fit.
  std::string error(std::string_view context, std::string_view what) const;
  // The handler's own failure.
  std::string stopped() const { return events_.failure().value_or("the reader was stopped"); }

  std::optional<std::string> value(State& state);
  std::optional<std::string> open(bool object);
  std::optional<std::string> close(char bracket);
  std::optional<std::string> string(bool is_key);
  std::optional<std::string> literal(std::string_view word);
  std::optional<std::string> number();

  std::string_view text_;
  JsonEvents& events_;
  std::size_t at_ = 0;
  std::vector<bool> open_;  // the open arrays and objects, outermost first: true for an object
};

std::string Scanner::error(std::string_view context, std::string_view what) const {
  const std::string_view before = text_.substr(0, at_);
  const auto lines = std::count(before.begin(), before.end(), '\n');
  const std::size_t newline = before.rfind('\n');
  const std::size_t column = at_ - (newline == std::string_view::npos ? 0 : newline + 1) + 1;
  return "parse error at line " + std::to_string(lines + 1) + ", column " + std::to_string(column) +
         ": syntax error while parsing " + std::string(context) + " - " + std::string(what);
}

std::optional<std::string> Scanner::run() {
  // A leading UTF-8 byte order mark is skipped.
  if (text_.starts_with("\xEF\xBB\xBF")) at_ = 3;
  State state = State::kValue;
  for (;;) {
    skip_space();
    // An empty object or array is closed here, before the switch, because its states would
    // otherwise demand a key or a value.
    if ((state == State::kFirstKey && at('}')) || (state == State::kFirstValue && at(']'))) {
      if (auto failure = close(text_[at_])) return failure;
      state = State::kAfterValue;
      continue;
    }
    switch (state) {
      case State::kAfterValue:
        // With no container open, a complete value has been read, and only whitespace may follow
        // it.
        if (open_.empty()) {
          if (!at_end()) return error("value", "expected end of input");
          return std::nullopt;
        }
        if (at(',')) {
          ++at_;
          state = open_.back() ? State::kKey : State::kValue;
        } else if (at(open_.back() ? '}' : ']')) {
          if (auto failure = close(text_[at_])) return failure;
        } else {
          return error(open_.back() ? "object" : "array", at_end()       ? "unexpected end of input"
                                                          : open_.back() ? "expected ',' or '}'"
                                                                         : "expected ',' or ']'");
        }
        break;
      case State::kFirstKey:
      case State::kKey:
        if (!at('"')) {
          return error("object key", at_end() ? "unexpected end of input" : "expected a string");
        }
        if (auto failure = string(true)) return failure;
        skip_space();
        if (!at(':')) {
          return error("object separator", at_end() ? "unexpected end of input" : "expected ':'");
        }
        ++at_;
        state = State::kValue;
        break;
      case State::kFirstValue:
      case State::kValue:
        if (auto failure = value(state)) return failure;
        break;
    }
  }
}

std::optional<std::string> Scanner::value(State& state) {
  if (at_end()) return error("value", "unexpected end of input");
  // Set before dispatching so that scalars leave the loop expecting a comma, a bracket or the end;
  // the two container cases overwrite it.
  state = State::kAfterValue;
  switch (text_[at_]) {
    case '{':
      state = State::kFirstKey;
      return open(true);
    case '[':
      state = State::kFirstValue;
      return open(false);
    case '"':
      return string(false);
    case 't':
      return literal("true");
    case 'f':
      return literal("false");
    case 'n':
      return literal("null");
    default:
      if (text_[at_] == '-' || (text_[at_] >= '0' && text_[at_] <= '9')) return number();
      return error("value", "unexpected character");
  }
}

std::optional<std::string> Scanner::open(bool object) {
  ++at_;
  open_.push_back(object);
  if (!(object ? events_.start_object() : events_.start_array())) return stopped();
  return std::nullopt;
}

std::optional<std::string> Scanner::close(char bracket) {
  ++at_;
  open_.pop_back();
  if (!(bracket == '}' ? events_.end_object() : events_.end_array())) return stopped();
  return std::nullopt;
}

// The string whose opening quote stands at the reader's place.
std::optional<std::string> Scanner::string(bool is_key) {
  const std::size_t start = ++at_;
  bool escaped = false;
  for (;;) {
    while (at_ < text_.size()) {
      const unsigned char c = static_cast<unsigned char>(text_[at_]);
      if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
      ++at_;
    }
    if (at_end()) return error("string", "missing closing quote");
    const unsigned char c = static_cast<unsigned char>(text_[at_]);
    if (c == '"') break;
    if (c < 0x20) return error("string", "control characters must be escaped");
    if (c >= 0x80) {
      // A non-ASCII byte must begin a well-formed UTF-8 sequence; a length of 0 means it does not,
      // and otherwise the whole sequence is skipped.
      const std::size_t length = utf8_sequence_length(text_, at_);
      if (length == 0) return error("string", "ill-formed UTF-8");
      at_ += length;
      continue;
    }
    // A backslash.
    escaped = true;
    ++at_;
    if (at_end()) return error("string", "missing closing quote");
    const char kind = text_[at_];
    if (std::string_view("\"\\/bfnrt").find(kind) != std::string_view::npos) {
      ++at_;
      continue;
    }
    if (kind != 'u') return error("string", "invalid escape");
    const long code = hex4(text_, at_ + 1);
    if (code < 0) return error("string", "'\\u' must be followed by 4 hex digits");
    at_ += 5;
    // A low surrogate, DC00 to DFFF, may only follow a high one and never stand alone.
    if (code >= 0xDC00 && code <= 0xDFFF) {
      return error("string", "a low surrogate must follow a high surrogate");
    }
    if (code >= 0xD800 && code <= 0xDBFF) {
      const long low = text_.substr(at_, 2) == "\\u" ? hex4(text_, at_ + 2) : -1;
      if (low < 0xDC00 || low > 0xDFFF) {
        return error("string", "a high surrogate must be followed by a low surrogate");
      }
      at_ += 6;
    }
  }
  // The slice still holds its escapes; escaped, set by any backslash, tells readers to decode, and
  // without it the raw slice is the value.
  const JsonString text(text_.substr(start, at_ - start), escaped);
  ++at_;
  if (!(is_key ? events_.key(text) : events_.string(text))) return stopped();
  return std::nullopt;
}

std::optional<std::string> Scanner::literal(std::string_view word) {
  for (char c : word) {
    // tru at the end of the input reports an unexpected end and trUe an invalid literal; a word
    // running on, as in nullx, fails later as a stray byte after the value.
    if (!at(c)) return error("value", at_end() ? "unexpected end of input" : "invalid literal");
    ++at_;
  }
  const bool ok = word == "null" ? events_.null() : events_.boolean(word == "true");
  if (!ok) return stopped();
  return std::nullopt;
}

// -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
std::optional<std::string> Scanner::number() {
  const auto digit = [this] {
    return at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9';
  };
  const auto digits = [&] {
    if (!digit()) return false;
    while (digit()) ++at_;
    return true;
  };
  const std::size_t start = at_;
  JsonNumber::Kind kind = JsonNumber::kUnsigned;
  if (at('-')) {
    kind = JsonNumber::kNegative;
    ++at_;
  }
  // A leading zero is taken alone, so 01 reads the number 0 and then fails on the 1 as a stray
  // byte.
  if (at('0')) {
    ++at_;
  } else if (!digits()) {
    return error("value", "invalid number; expected a digit");
  }
  if (at('.')) {
    // A fraction or an exponent makes the number a float whatever its sign: -12 is negative, while
    // -1.5e3 and 2e0 are float.
    kind = JsonNumber::kFloat;
    ++at_;
    if (!digits()) return error("value", "invalid number; expected a digit after '.'");
  }
  if (at('e') || at('E')) {
    kind = JsonNumber::kFloat;
    ++at_;
    if (at('+') || at('-')) ++at_;
    if (!digits()) return error("value", "invalid number; expected a digit in the exponent");
  }
  if (!events_.number(JsonNumber{text_.substr(start, at_ - start), kind})) return stopped();
  return std::nullopt;
}

}  // namespace

std::string_view JsonString::Reader::next() {
  const std::string_view raw = text_.raw_;
  if (at_ >= raw.size()) return {};
  if (!text_.escaped_) {
    at_ = raw.size();
    return raw;
  }
  if (raw[at_] != '\\') {
    const std::size_t end = std::min(raw.find('\\', at_), raw.size());
    const std::string_view run = raw.substr(at_, end - at_);
    at_ = end;
    return run;
  }
  // The scanner has already checked each escape, so the byte after a backslash and any four hex
  // digits are present here.
  const char kind = raw[at_ + 1];
  at_ += 2;
  if (kind == 'u') {
    auto code = static_cast<std::uint32_t>(hex4(raw, at_));
    at_ += 4;
    if (code >= 0xD800 && code <= 0xDBFF) {
      code = 0x10000 + ((code - 0xD800) << 10) +
             (static_cast<std::uint32_t>(hex4(raw, at_ + 2)) - 0xDC00);
      at_ += 6;
    }
    // The code point is written as UTF-8 into scratch_, so this piece holds only until the next
    // call.
    return {scratch_, utf8_write(code, scratch_)};
  }
  // '"', '\\' and '/' stand for themselves.
  constexpr std::string_view kLetters = "bfnrt";
  constexpr std::string_view kControls = "\b\f\n\r\t";
  const std::size_t letter = kLetters.find(kind);
  // A letter maps by its position to its control byte, n at index 2 giving the newline; the quote,
  // backslash and slash are not found and stand for themselves.
  scratch_[0] = letter == std::string_view::npos ? kind : kControls[letter];
  return {scratch_, 1};
}

std::string JsonString::value() const {
  if (!escaped_) return std::string(raw_);
  std::string out;
  out.reserve(raw_.size());
  Reader reader(*this);
  for (std::string_view piece = reader.next(); !piece.empty(); piece = reader.next()) {
    out += piece;
  }
  return out;
}

std::string JsonString::prefix(std::size_t limit) const {
  std::string out;
  Reader reader(*this);
  for (std::string_view piece = reader.next(); !piece.empty() && out.size() < limit;
       piece = reader.next()) {
    // Each piece is cut to the room left, so pieces abc, a newline and def with limit 5 give abc,
    // the newline and d.
    out += piece.substr(0, limit - out.size());
  }
  return out;
}

bool JsonString::is(std::string_view plain) const {
  std::size_t at = 0;
  Reader reader(*this);
  for (std::string_view piece = reader.next(); !piece.empty(); piece = reader.next()) {
    // substr stops at the end of plain, so a piece running past it compares unequal, and at must
    // reach the end of plain for a match.
    if (plain.substr(at, piece.size()) != piece) return false;
    at += piece.size();
  }
  return at == plain.size();
}

bool JsonString::same_ascii_folded(const JsonString& other) const {
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  Reader mine(*this);
  Reader theirs(other);
  std::string_view a = mine.next();
  std::string_view b = theirs.next();
  // The two strings break into pieces at different places, so each step compares only their common
  // length and refills whichever side ran out; both must end together.
  while (!a.empty() && !b.empty()) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
      if (lower(a[i]) != lower(b[i])) return false;
    }
    a.remove_prefix(common);
    b.remove_prefix(common);
    if (a.empty()) a = mine.next();
    if (b.empty()) b = theirs.next();
  }
  return a.empty() && b.empty();
}

bool JsonEvents::fail(std::string text) {
  // Only the first failure is kept, and false is returned so a handler can return fail(...)
  // directly to stop the scan.
  if (!failure_) failure_ = std::move(text);
  return false;
}

std::optional<std::string> json_scan(std::string_view text, JsonEvents& events) {
  return Scanner(text, events).run();
}

}  // namespace kiv
