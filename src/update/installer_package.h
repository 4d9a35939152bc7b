#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/command_error.h"

namespace kiv {

enum class PackageKind { kZip, kNsis, kMsi, kDeb };

// How the name of each new temporary folder of an update begins.
inline constexpr const char* kUpdateTempPrefix = "kiv-update-";

// Recognises a package by its first bytes; none for anything else. A Debian
// package is an "ar" archive whose first member is "debian-binary".
std::optional<PackageKind> package_kind(std::span<const std::uint8_t> bytes);

// An installer on disk, ready to start.
struct InstallerFile {
  std::string folder;  // the new temporary folder that holds it
  std::string path;
  bool msi = false;
};

// Unpacks the ZIP archive into a new folder under `temp_dir` and answers its
// first entry whose extension is exactly "exe" or "msi". Entries that would
// land outside the folder make the archive fail.
Result<InstallerFile> installer_from_zip(std::span<const std::uint8_t> archive,
                                         const std::string& temp_dir);

// Writes the installer to "<new folder>/<name>" under `temp_dir`.
Result<InstallerFile> installer_write(std::span<const std::uint8_t> bytes,
                                      const std::string& temp_dir, const std::string& name,
                                      bool msi);

}  // namespace kiv
