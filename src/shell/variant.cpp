#include "shell/variant.h"

namespace kiv {
namespace {

struct VariantInfo {
  std::string_view start_path;
  std::string_view title;
  std::string_view global;
};

const VariantInfo& info(ProductVariant variant) {
  static const VariantInfo kPdf{"/pdf", "KIV PDF", "__KIV_PDF__"};
  static const VariantInfo kVelmar{"/velmar", "KIV Velmar", "__KIV_VELMAR__"};
  static const VariantInfo kDesktop{"/start", "KIV \u00B7 Quellin", "__KIV_DESKTOP__"};
  switch (variant) {
    case ProductVariant::kPdf:
      return kPdf;
    case ProductVariant::kVelmar:
      return kVelmar;
    case ProductVariant::kDesktop:
      break;
  }
  return kDesktop;
}

}  // namespace

ProductVariant variant_of(const std::optional<std::string>& product_name) {
  if (product_name == "KIV PDF") return ProductVariant::kPdf;
  if (product_name == "KIV Velmar") return ProductVariant::kVelmar;
  return ProductVariant::kDesktop;
}

std::string_view variant_start_path(ProductVariant variant) { return info(variant).start_path; }
std::string_view variant_title(ProductVariant variant) { return info(variant).title; }
std::string_view variant_global(ProductVariant variant) { return info(variant).global; }

std::string version_script(ProductVariant variant, std::string_view version) {
  return "window." + std::string(variant_global(variant)) + " = '" + std::string(version) + "';";
}

std::string web_origin(const Config& config) {
  std::string origin = "https://" + config.web_host;
  if (config.web_port) origin += ":" + std::to_string(*config.web_port);
  return origin;
}

std::string start_url(const Config& config, ProductVariant variant) {
  return web_origin(config) + std::string(variant_start_path(variant));
}

}  // namespace kiv
