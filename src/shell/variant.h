#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/config.h"

namespace kiv {

// Which product a build is, decided by its product name byte for byte.
enum class ProductVariant { kPdf, kVelmar, kDesktop };

ProductVariant variant_of(const std::optional<std::string>& product_name);

std::string_view variant_start_path(ProductVariant variant);  // "/pdf", "/velmar", "/start"
std::string_view variant_title(ProductVariant variant);  // "KIV PDF", "KIV Velmar", "KIV · Quellin"
std::string_view variant_global(ProductVariant variant);  // "__KIV_PDF__", ...

// "window.__KIV_PDF__ = '1.2.2';" for the variant's global; the version stands
// unescaped between the quotes.
std::string version_script(ProductVariant variant, std::string_view version);

// "https://" + web host (+ ":" + port when the build names one).
std::string web_origin(const Config& config);

// The web origin followed by the variant's start path.
std::string start_url(const Config& config, ProductVariant variant);

}  // namespace kiv
