/*
 * Recognises a downloaded update's format from its leading bytes and turns it into an installer
 * file inside a fresh temporary folder. A zip archive is opened from memory. Each entry is written
 * under that folder, and an entry that would land outside it fails the whole unpack. The first
 * .exe or .msi entry becomes the installer. A bare installer is written as one file under a
 * caller-given name. When a step fails after the folder exists, the folder is removed before the
 * failure is returned.
 */
#include "update/installer_package.h"

#include <zip.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/temp_files.h"

namespace kiv {
namespace {

// The same text covers both an empty temp_dir and a failure to create the folder.
constexpr const char* kTempDirFailed = "failed to create temporary directory";

bool starts_with(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> magic) {
  // Input shorter than the signature never matches.
  return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
}

// "!<arch>\n", then the first member's 60-byte header: its name padded with
// blanks (GNU tools may end it with "/"), and the header's closing "`\n".
bool debian_package(std::span<const std::uint8_t> bytes) {
  constexpr std::string_view kMagic = "!<arch>\n";
  constexpr std::string_view kMember = "debian-binary";
  constexpr std::size_t kHeader = 60;
  // The input must hold the magic plus the first member's full 60-byte header.
  if (bytes.size() < kMagic.size() + kHeader) return false;
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), kMagic.size() + kHeader);
  if (!text.starts_with(kMagic)) return false;
  const std::string_view header = text.substr(kMagic.size());
  // The name field is the header's first 16 bytes; trailing blanks go first, then at most one "/",
  // so "debian-binary/" padded with blanks also matches.
  std::string_view name = header.substr(0, 16);
  while (name.ends_with(' ')) name.remove_suffix(1);
  if (name.ends_with('/')) name.remove_suffix(1);
  // Bytes 58 and 59 of the header must be its closing "`\n".
  return name == kMember && header.substr(58, 2) == "`\n";
}

std::string zip_error_text(zip_error_t* error) {
  return std::string("the update archive cannot be read: ") + zip_error_strerror(error);
}

std::string extension(const std::string& name) {
  const auto slash = name.rfind('/');
  const auto dot = name.rfind('.');
  // A dot before the last slash belongs to a folder: "a.b/c" gives no extension. The comparison is
  // case-sensitive, so "X.EXE" yields "EXE", which later checks for "exe" do not match.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return name.substr(dot + 1);
}

// An entry name that stays inside the folder: relative, without "." or ".."
// components.
bool contained(const std::string& name) {
  // An empty name or one starting with "/" is refused outright.
  if (name.empty() || name.front() == '/') return false;
  std::size_t start = 0;
  // Using <= lets the part after the last slash be checked too, including the empty part after a
  // trailing "/", e.g. "x/../y" fails on its middle part.
  while (start <= name.size()) {
    const auto slash = std::min(name.find('/', start), name.size());
    const std::string part = name.substr(start, slash - start);
    if (part == "." || part == "..") return false;
    start = slash + 1;
  }
  return true;
}

Result<void> extract_entry(zip_t* zip, zip_uint64_t index, const std::string& path) {
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen_index(zip, index, 0),
                                                          &zip_fclose);
  if (!file) return fail(zip_error_text(zip_get_error(zip)));
  std::vector<std::uint8_t> bytes;
  // Each entry is collected wholly in memory in 64 KiB reads, then written in a single call.
  std::uint8_t buffer[65536];
  for (;;) {
    const zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
    if (n < 0) return fail(zip_error_text(zip_file_get_error(file.get())));
    if (n == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  const auto ext = extension(path);
  // The flag is set only for .exe and .msi paths.
  if (auto written = platform::write_new_file(path, bytes, ext == "exe" || ext == "msi");
      !written) {
    return fail_os(written.error());
  }
  return {};
}

Result<std::string> unpack(zip_t* zip, const std::string& folder) {
  std::optional<std::string> installer;
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw = zip_get_name(zip, static_cast<zip_uint64_t>(i), 0);
    if (raw == nullptr) return fail(zip_error_text(zip_get_error(zip)));
    const std::string name = raw;
    if (!contained(name)) return fail("the update archive has an entry outside its folder");
    const std::string path = folder + "/" + name;
    const auto slash = path.rfind('/');
    // Parent folders are made for every entry, directory entries too: for "d/", the last slash is
    // the trailing one, so the folder d itself is made.
    if (auto made = platform::make_dirs(path.substr(0, slash)); !made) return fail_os(made.error());
    // Directory entries end in "/" and have nothing to extract; contained has already ruled out an
    // empty name, so back() is valid.
    if (name.back() == '/') continue;
    if (auto done = extract_entry(zip, static_cast<zip_uint64_t>(i), path); !done) {
      return std::unexpected(done.error());
    }
    const auto ext = extension(name);
    // The first .exe or .msi in archive order wins; later ones are still extracted but not chosen.
    if (!installer && (ext == "exe" || ext == "msi")) installer = path;
  }
  if (!installer) return fail("binary for the current target not found in the archive");
  return *installer;
}

}  // namespace

std::optional<PackageKind> package_kind(std::span<const std::uint8_t> bytes) {
  // The leading bytes are compared with fixed signatures in this order, and the first match wins;
  // the Debian check comes last and also reads the first member's header.
  if (starts_with(bytes, {0x50, 0x4B, 0x03, 0x04}) || starts_with(bytes, {0x50, 0x4B, 0x05, 0x06}) ||
      starts_with(bytes, {0x50, 0x4B, 0x07, 0x08}) ||
      starts_with(bytes, {0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04})) {
    return PackageKind::kZip;
  }
  if (starts_with(bytes, {0x4D, 0x5A})) return PackageKind::kNsis;
  if (starts_with(bytes, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) return PackageKind::kMsi;
  if (debian_package(bytes)) return PackageKind::kDeb;
  return std::nullopt;
}

Result<InstallerFile> installer_from_zip(std::span<const std::uint8_t> archive,
                                         const std::string& temp_dir) {
  zip_error_t error;
  zip_error_init(&error);
  // A free flag of 0 means libzip neither copies nor frees the buffer, so the archive must stay
  // alive until the zip is discarded at the end of this function.
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  if (source == nullptr) {
    auto text = zip_error_text(&error);
    zip_error_fini(&error);
    return fail(text);
  }
  zip_t* zip = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (zip == nullptr) {
    // When opening fails the source still belongs to the caller and is freed here; once opening
    // succeeds, the zip owns it.
    zip_source_free(source);
    auto text = zip_error_text(&error);
    zip_error_fini(&error);
    return fail(text);
  }
  zip_error_fini(&error);
  // zip_discard closes the read-only archive without writing anything back.
  std::unique_ptr<zip_t, decltype(&zip_discard)> open(zip, &zip_discard);

  // An empty temp_dir is turned into a failed result, so it reaches the same failure text as a
  // folder that could not be made.
  auto folder = temp_dir.empty() ? platform::SysResult<std::string>(std::unexpected(ENOENT))
                                 : platform::make_temp_dir(temp_dir, kUpdateTempPrefix);
  if (!folder) return fail(kTempDirFailed);
  auto path = unpack(zip, *folder);
  if (!path) {
    // A partly unpacked folder is removed so that a failure leaves nothing behind.
    platform::remove_tree(*folder);
    return std::unexpected(path.error());
  }
  // Whether the installer is an MSI follows only from its file extension.
  return InstallerFile{*folder, *path, extension(*path) == "msi"};
}

Result<InstallerFile> installer_write(std::span<const std::uint8_t> bytes,
                                      const std::string& temp_dir, const std::string& name,
                                      bool msi) {
  if (temp_dir.empty()) return fail(kTempDirFailed);
  auto folder = platform::make_temp_dir(temp_dir, kUpdateTempPrefix);
  if (!folder) return fail(kTempDirFailed);
  const std::string path = *folder + "/" + name;
  // The flag is always set here, whatever the name.
  if (auto written = platform::write_new_file(path, bytes, true); !written) {
    platform::remove_tree(*folder);
    return fail_os(written.error());
  }
  return InstallerFile{*folder, path, msi};
}

}  // namespace kiv
