/*
 * Fills the build-time AppContext from the generated build constants and the embedded byte arrays.
 * It also expands an embedded Brotli-compressed page on request. local_asset only reads the record
 * app_context_build returns, and it decodes the page anew on each call, keeping no cache.
 */
#include "shell/app_context.h"

#include <brotli/decode.h>

#include "generated/build_config.h"
#include "shell/embedded.h"
#include "shell/variant.h"

namespace kiv {

AppContext app_context_build() {
  AppContext context;
  Config& config = context.config;
  config.product_name = build::kProductName;
  config.version = build::kVersion;
  config.identifier_pdf = build::kIdentifierPdf;
  config.identifier_velmar = build::kIdentifierVelmar;
  // The identifier follows the product name: the one variant gets its own identifier, and every
  // other name gets the PDF one.
  config.identifier = variant_of(config.product_name) == ProductVariant::kVelmar
                          ? config.identifier_velmar
                          : config.identifier_pdf;
  config.web_host = build::kWebHost;
  // A port of 0 leaves the Config default in place.
  if (build::kWebPort != 0) config.web_port = static_cast<std::uint16_t>(build::kWebPort);
  config.update_endpoint =
      web_origin(config) + "/api/desktop/update/{{target}}-pdf/{{arch}}/{{current_version}}";
  config.update_pubkey = build::kUpdatePubkey;
  config.install_mode = "passive";
  // An empty build value leaves installer_kind unset rather than holding an empty string.
  if (build::kInstallerKind[0] != '\0') config.installer_kind = build::kInstallerKind;
  config.package_program = build::kPackageProgram;
  config.package_tools_dir = build::kPackageToolsDir;
  config.main_program_name = build::kMainProgramName;
  // The Debian package carries the name of the program file it installs.
  config.deb_package = build::kMainProgramName;
  config.package_name = "kiv-desktop";
  config.package_authors = "Quellin";
  config.package_description = "KIV \u00B7 Quellin";
  // The order is relied on: the web host comes first, and the tests find the two sign-in hosts by
  // index.
  config.allowed_hosts = {build::kWebHost, build::kHostingHost, build::kAuthDomain,
                          build::kMicrosoftSignInHost, build::kGoogleSignInHost};

  context.permissions = permission_set();
  context.grants = grant_table_build(config.web_host, config.web_port);
  context.assets.push_back(
      {"/index.html", embedded::bytes(embedded::index_html_br, embedded::index_html_br_size)});
  context.icons = {
      {32, embedded::bytes(embedded::icon_32_png, embedded::icon_32_png_size)},
      {128, embedded::bytes(embedded::icon_128_png, embedded::icon_128_png_size)},
      {256, embedded::bytes(embedded::icon_256_png, embedded::icon_256_png_size)},
  };
  return context;
}

std::optional<Bytes> local_asset(const AppContext& context, std::string_view path) {
  for (const LocalAsset& asset : context.assets) {
    if (asset.path != path) continue;
    // Uses the default allocators; if the instance cannot be created, the answer is none, just as
    // for a bad stream.
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return std::nullopt;
    Bytes out;
    std::size_t available_in = asset.brotli.size();
    const std::uint8_t* next_in = asset.brotli.data();
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    // Each pass decodes into a 4096-byte buffer. The loop ends on success, on an error, or when
    // the input runs out before the stream finishes, and the last two cases answer none.
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      std::uint8_t buffer[4096];
      std::size_t available_out = sizeof buffer;
      std::uint8_t* next_out = buffer;
      result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                             &next_out, nullptr);
      // Bytes are appended after every pass, including the one that ends the loop; they are
      // discarded only when the result is not success.
      out.insert(out.end(), buffer, next_out);
    }
    BrotliDecoderDestroyInstance(state);
    if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

}  // namespace kiv
