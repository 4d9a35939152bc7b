/*
 * Declares byte arrays with their sizes, plus helpers that view one as text or as bytes without
 * copying.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// Files the build embeds (src/shell/embed.cmake).
namespace kiv::embedded {

// KIV_EMBEDDED(bridge_js) declares the array bridge_js and its length bridge_js_size.
#define KIV_EMBEDDED(name)           \
  extern const unsigned char name[]; \
  extern const std::size_t name##_size;
KIV_EMBEDDED(bridge_js)
KIV_EMBEDDED(opener_js)
KIV_EMBEDDED(dialog_js)
KIV_EMBEDDED(splash_js)
KIV_EMBEDDED(start_js)
KIV_EMBEDDED(index_html_br)
KIV_EMBEDDED(icon_32_png)
KIV_EMBEDDED(icon_128_png)
KIV_EMBEDDED(icon_256_png)
#undef KIV_EMBEDDED

inline std::string_view text(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}
inline std::span<const std::uint8_t> bytes(const unsigned char* data, std::size_t size) {
  return {data, size};
}

}  // namespace kiv::embedded
