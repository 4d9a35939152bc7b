#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kiv {

// A verified update package kept where the user can install it by hand when
// the program could not: in a folder of the program's own, one package at a
// time.

// Keeps `package` as "<folder>/<name>" in place of whatever was kept before
// and answers its path; none when it cannot be written (an empty folder
// included), and then nothing is kept.
std::optional<std::string> kept_package_keep(const std::string& folder, const std::string& name,
                                             std::span<const std::uint8_t> package);

// Where the kept package is, and the command that installs it.
std::string kept_package_advice(const std::string& path);

// Removes the kept package, if any, with its folder.
void kept_package_clear(const std::string& folder);

}  // namespace kiv
