// libFuzzer target for the recognition of an update package by its first
// bytes. A plain reading of the rules must agree on every input: the ZIP,
// executable and compound-file signatures, and a Debian package as an "ar"
// archive whose first member header names "debian-binary" (blank-padded,
// optionally ended by "/") and ends with "`\n". Only the first 68 bytes may
// count.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string_view>

#include "update/installer_package.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

std::optional<kiv::PackageKind> plain_kind(std::string_view b) {
  using kiv::PackageKind;
  if (b.starts_with(std::string_view("PK\x03\x04", 4)) ||
      b.starts_with(std::string_view("PK\x05\x06", 4)) ||
      b.starts_with(std::string_view("PK\x07\x08", 4)) ||
      b.starts_with(std::string_view("PK00PK\x03\x04", 8))) {
    return PackageKind::kZip;
  }
  if (b.starts_with("MZ")) return PackageKind::kNsis;
  if (b.starts_with(std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))) {
    return PackageKind::kMsi;
  }
  if (b.size() < 68 || !b.starts_with("!<arch>\n") || b.substr(66, 2) != "`\n") {
    return std::nullopt;
  }
  const std::string_view name = b.substr(8, 16);
  for (const std::string_view form : {"debian-binary   ", "debian-binary/  "}) {
    if (name == form) return PackageKind::kDeb;
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto kind = kiv::package_kind(bytes);
  check(kind == plain_kind(std::string_view(reinterpret_cast<const char*>(data), size)));
  check(kind == kiv::package_kind(bytes.first(std::min<std::size_t>(size, 68))));
  return 0;
}
