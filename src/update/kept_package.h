#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kiv {

// A verified update package kept where the user can install it by hand when
// the program could not: in a folder of the program's own, one package at a
// time, named "<product>-<version>.deb".

// Keeps `package` as "<folder>/<name>" in place of whatever was kept before
// and answers its path; none when it cannot be written (an empty folder
// included), and then nothing is kept.
std::optional<std::string> kept_package_keep(const std::string& folder, const std::string& name,
                                             std::span<const std::uint8_t> package);

// A package found in the folder, with the version its name gives.
struct KeptPackage {
  std::string path;
  std::string version;  // as the release named it: a semantic version
};

// The packages kept for `product`; none when the folder is missing.
std::vector<KeptPackage> kept_packages(const std::string& folder, const std::string& product);

// Removes the one kept package, and the folder once nothing else is left
// in it.
void kept_package_remove(const std::string& folder, const KeptPackage& kept);

// Removes the kept package, if any, with its folder.
void kept_package_clear(const std::string& folder);

// Whether the advice about the package system's state `state` was given
// already at an earlier start; `kept_advice_given_write` records that it
// was, `kept_advice_given_remove` forgets it.
bool kept_advice_given(const std::string& folder, const std::string& state);
void kept_advice_given_write(const std::string& folder, const std::string& state);
void kept_advice_given_remove(const std::string& folder);

}  // namespace kiv
