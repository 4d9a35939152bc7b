/*
 * Checks that app_context_build yields the built-in settings, an update key in the expected text
 * form, the compressed local page and three PNG icons. Where values vary by build, it compares
 * against the generated build constants.
 */
#include "shell/app_context.h"

#include <glib.h>
#include <gtest/gtest.h>

#include "generated/build_config.h"
#include "shell/variant.h"

namespace kiv {
namespace {

// Reads four bytes from `at` as a most-significant-first unsigned number; the bytes 0x00 0x00 0x01
// 0x00 give 256.
std::uint32_t big_endian(std::span<const std::uint8_t> bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
         (std::uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
}

TEST(AppContext, HoldsTheBuiltInSettings) {
  const AppContext context = app_context_build();
  const Config& config = context.config;
  ASSERT_TRUE(config.product_name);
  EXPECT_FALSE(config.web_host.empty());
  EXPECT_EQ(config.install_mode, "passive");
  EXPECT_EQ(config.package_name, "kiv-desktop");
  EXPECT_EQ(config.package_authors, "Quellin");
  EXPECT_EQ(config.package_description, "KIV \u00B7 Quellin");
  EXPECT_EQ(config.main_program_name, "kiv-pdf");
  // Only the Debian package's build names an installer kind; the others have
  // none at all, not an empty one.
  EXPECT_EQ(config.installer_kind, std::string(build::kInstallerKind).empty()
                                       ? std::nullopt
                                       : std::optional<std::string>(build::kInstallerKind));
  EXPECT_EQ(config.package_program, build::kPackageProgram);
  // The package program and the tools directory must both be absolute paths.
  EXPECT_TRUE(config.package_program.starts_with('/'));
  EXPECT_EQ(config.package_tools_dir, build::kPackageToolsDir);
  EXPECT_TRUE(config.package_tools_dir.starts_with('/'));
  // The two identifiers must differ, or a wrong choice between them could not be seen.
  EXPECT_NE(config.identifier_pdf, config.identifier_velmar);
  EXPECT_EQ(config.identifier, variant_of(config.product_name) == ProductVariant::kVelmar
                                   ? config.identifier_velmar
                                   : config.identifier_pdf);
  EXPECT_EQ(config.update_endpoint,
            web_origin(config) + "/api/desktop/update/{{target}}-pdf/{{arch}}/{{current_version}}");

  // Five hosts in the order app_context_build lists them; indexes 3 and 4 are the two sign-in
  // hosts.
  ASSERT_EQ(config.allowed_hosts.size(), 5u);
  EXPECT_EQ(config.allowed_hosts[0], config.web_host);
  EXPECT_EQ(config.allowed_hosts[3], "login.microsoftonline.com");
  EXPECT_EQ(config.allowed_hosts[4], "accounts.google.com");

  // These counts follow permission_set and grant_table_build and must change along with them.
  EXPECT_EQ(context.permissions.size(), 32u);
  EXPECT_EQ(context.grants.size(), 16u);
}

TEST(AppContext, UpdateKeyIsAMinisignPublicKeyFile) {
  const AppContext context = app_context_build();
  // The comment names the key number in hexadecimal without leading zeros,
  // so the length depends on the key: 152 characters for the release key,
  // fewer for a test build's key whose number begins with zeros.
  const std::string& key = context.config.update_pubkey;
  ASSERT_LE(key.size(), 152u);
  // Padded base64 always has a length that is a multiple of four.
  ASSERT_EQ(key.size() % 4, 0u);
  gsize length = 0;
  // Decoding yields the key file text: a comment line, then a line holding the key itself.
  guchar* decoded = g_base64_decode(key.c_str(), &length);
  const std::string text(reinterpret_cast<const char*>(decoded), length);
  g_free(decoded);
  const std::string comment = "untrusted comment: minisign public key ";
  EXPECT_TRUE(text.starts_with(comment)) << text;
  const auto first_end = text.find('\n');
  ASSERT_NE(first_end, std::string::npos);
  // The text between the comment prefix and the first line feed is the key number, expected as 1
  // to 16 uppercase hexadecimal digits.
  const std::string number = text.substr(comment.size(), first_end - comment.size());
  EXPECT_TRUE(!number.empty() && number.size() <= 16 &&
              number.find_first_not_of("0123456789ABCDEF") == std::string::npos)
      << text;
  const std::string key_line = text.substr(first_end + 1);
  EXPECT_EQ(key_line.size(), 57u);  // 42 bytes in base64 and a line feed
  EXPECT_TRUE(key_line.ends_with("\n"));
}

TEST(AppContext, CarriesTheLocalPageCompressed) {
  const AppContext context = app_context_build();
  ASSERT_EQ(context.assets.size(), 1u);
  const auto page = local_asset(context, "/index.html");
  ASSERT_TRUE(page);
  const std::string html(page->begin(), page->end());
  // The stored form must be smaller than the page it expands to, so compression is actually in
  // effect.
  EXPECT_LT(context.assets[0].brotli.size(), html.size());
  EXPECT_EQ(html, "<!doctype html><title>KIV</title><p>KIV opens https://" +
                      context.config.web_host + "</p>\r\n");
  // Paths match exactly, so another name, or the same name without its leading slash, finds
  // nothing.
  EXPECT_FALSE(local_asset(context, "/other.html"));
  EXPECT_FALSE(local_asset(context, "index.html"));
}

TEST(AppContext, CarriesTheIconAsPngsOfTheirSizes) {
  const AppContext context = app_context_build();
  ASSERT_EQ(context.icons.size(), 3u);
  const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  for (const IconImage& icon : context.icons) {
    // The signature fills bytes 0 to 7, and the header chunk's length and type fill bytes 8 to 15,
    // so the width sits at 16 and the height at 20. Requiring more than 24 bytes keeps both
    // readable.
    ASSERT_GT(icon.png.size(), 24u);
    EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), icon.png.begin()));
    // The header chunk holds width and height.
    EXPECT_EQ(big_endian(icon.png, 16), static_cast<std::uint32_t>(icon.size));
    EXPECT_EQ(big_endian(icon.png, 20), static_cast<std::uint32_t>(icon.size));
  }
}

}  // namespace
}  // namespace kiv
