/*
 * Parses parameters from request headers: header_text admits a value only when every byte is a tab
 * or visible ASCII. decimal_number reads an unsigned 64-bit count and refuses overflow. form_path
 * decodes a form-encoded path.
 */
#include "pdffile/header_text.h"

#include "common/hex.h"
#include "common/utf8.h"

namespace kiv {
namespace {

}  // namespace

std::optional<std::string_view> header_text(const Headers& headers, std::string_view name) {
  const auto value = headers.find(name);
  if (!value) return std::nullopt;
  for (const char c : *value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return std::nullopt;
  }
  return value;
}

std::optional<std::uint64_t> decimal_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying: 1844674407370955161 followed by digit 6 exceeds (UINT64_MAX - 6)
    // / 10 and is refused, while digit 5 reaches exactly UINT64_MAX.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string form_path(std::string_view text) {
  text = text.substr(0, text.find('&'));
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      // Both hex digits must be present, so "%%41" keeps the first % and decodes %41 to A.
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  return utf8_lossy(bytes);
}

}  // namespace kiv
