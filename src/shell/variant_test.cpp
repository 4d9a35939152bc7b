#include "shell/variant.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

TEST(ProductVariant, IsChosenByTheExactProductName) {
  const struct {
    std::optional<std::string> name;
    const char* path;
    const char* title;
    const char* script;
  } cases[] = {
      {"KIV PDF", "/pdf", "KIV PDF", "window.__KIV_PDF__ = '1.2.2';"},
      {"KIV Velmar", "/velmar", "KIV Velmar", "window.__KIV_VELMAR__ = '1.2.2';"},
      {"kiv pdf", "/start", "KIV \u00B7 Quellin", "window.__KIV_DESKTOP__ = '1.2.2';"},
      {"KIV PDF ", "/start", "KIV \u00B7 Quellin", "window.__KIV_DESKTOP__ = '1.2.2';"},
      {"Other", "/start", "KIV \u00B7 Quellin", "window.__KIV_DESKTOP__ = '1.2.2';"},
      {std::nullopt, "/start", "KIV \u00B7 Quellin", "window.__KIV_DESKTOP__ = '1.2.2';"},
  };
  Config config;
  config.web_host = "kiv.example";
  for (const auto& c : cases) {
    const std::string label = c.name.value_or("<none>");
    const ProductVariant variant = variant_of(c.name);
    EXPECT_EQ(variant_start_path(variant), c.path) << label;
    EXPECT_EQ(variant_title(variant), c.title) << label;
    EXPECT_EQ(version_script(variant, "1.2.2"), c.script) << label;
    EXPECT_EQ(start_url(config, variant), std::string("https://kiv.example") + c.path) << label;
  }
}

TEST(ProductVariant, VersionTextStandsUnescaped) {
  EXPECT_EQ(version_script(ProductVariant::kPdf, "2.0.0-rc.1+build.5"),
            "window.__KIV_PDF__ = '2.0.0-rc.1+build.5';");
}

TEST(StartUrl, CarriesTheTestPort) {
  Config config;
  config.web_host = "localhost";
  config.web_port = 8443;
  EXPECT_EQ(start_url(config, ProductVariant::kVelmar), "https://localhost:8443/velmar");
  EXPECT_EQ(web_origin(config), "https://localhost:8443");
}

}  // namespace
}  // namespace kiv
