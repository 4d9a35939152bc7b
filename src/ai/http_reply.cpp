#include "ai/http_reply.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <string>

#include "common/utf8.h"

namespace kiv {
namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr std::string_view kChunkedMarker = "transfer-encoding: chunked";

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The code point starting at `at` of well-formed UTF-8 text, and its length.
UChar32 code_point_at(std::string_view text, std::size_t at, std::size_t* length) {
  std::int32_t i = 0;
  UChar32 c = 0;
  const auto rest = static_cast<std::int32_t>(std::min<std::size_t>(text.size() - at, 4));
  U8_NEXT(text.data() + at, i, rest, c);
  *length = static_cast<std::size_t>(i);
  return c;
}

bool white_space_at(std::string_view text, std::size_t at, std::size_t* length) {
  return u_isUWhiteSpace(code_point_at(text, at, length));
}

// Removes Unicode white space from both ends of well-formed UTF-8 text.
std::string_view trim_white_space(std::string_view text) {
  std::size_t length = 0;
  while (!text.empty() && white_space_at(text, 0, &length)) text.remove_prefix(length);
  while (!text.empty()) {
    // Step back to the start of the last code point.
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    if (!white_space_at(text, start, &length)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

std::optional<std::uint64_t> parse_hex64(std::string_view text) {
  if (text.empty() || text == "+" || text == "-") return std::nullopt;
  if (text.front() == '+') text.remove_prefix(1);
  std::uint64_t value = 0;
  for (char c : text) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    if (value > (UINT64_MAX >> 4)) return std::nullopt;
    value = (value << 4) | digit;
  }
  return value;
}

}  // namespace

std::optional<std::uint16_t> http_status_of(std::string_view head_text) {
  // Walk the pieces between white space; the second one is the status word.
  std::string_view pieces[2];
  int found = 0;
  std::size_t at = 0;
  std::size_t start = std::string_view::npos;
  while (at < head_text.size() && found < 2) {
    std::size_t length = 0;
    if (white_space_at(head_text, at, &length)) {
      if (start != std::string_view::npos) pieces[found++] = head_text.substr(start, at - start);
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
    at += length;
  }
  if (found < 2 && start != std::string_view::npos) pieces[found++] = head_text.substr(start);
  if (found < 2) return std::nullopt;

  std::string_view word = pieces[1];
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

Result<Bytes> chunked_decode(std::span<const std::uint8_t> body) {
  Bytes decoded;
  const std::string_view text = as_text(body);
  std::size_t position = 0;
  while (text.size() - position >= 2) {
    const std::size_t line_end = text.find("\r\n", position);
    if (line_end == std::string_view::npos) break;
    std::string size_line = utf8_lossy(text.substr(position, line_end - position));
    if (const auto semicolon = size_line.find(';'); semicolon != std::string::npos) {
      size_line.resize(semicolon);
    }
    const auto size = parse_hex64(trim_white_space(size_line));
    if (!size) return fail("bad chunk");
    const std::size_t data_start = line_end + 2;
    const std::uint64_t available = text.size() - data_start;
    if (*size == 0 || *size > available) break;
    decoded.insert(decoded.end(), body.begin() + static_cast<std::ptrdiff_t>(data_start),
                   body.begin() + static_cast<std::ptrdiff_t>(data_start + *size));
    // The two bytes after the data are skipped unread: they should be CR LF.
    if (available - *size < 2) break;
    position = data_start + static_cast<std::size_t>(*size) + 2;
  }
  return decoded;
}

Result<Bytes> http_reply_body(Bytes reply) {
  const std::string_view text = as_text(reply);
  const std::size_t head_end = text.find(kHeadEnd);
  if (head_end == std::string_view::npos) return fail("no answer");
  std::string head = utf8_lossy(text.substr(0, head_end));
  std::transform(head.begin(), head.end(), head.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  const auto status = http_status_of(head);
  if (!status) return fail("no status");

  const std::size_t body_start = head_end + kHeadEnd.size();
  Bytes body;
  if (head.find(kChunkedMarker) != std::string::npos) {
    auto decoded = chunked_decode(std::span(reply).subspan(body_start));
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    body = std::move(*decoded);
  } else {
    reply.erase(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(body_start));
    body = std::move(reply);
  }
  if (*status != 200) return fail("engine " + std::to_string(*status));
  return body;
}

}  // namespace kiv
