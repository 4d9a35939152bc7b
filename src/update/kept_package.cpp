/*
 * Keeps at most one verified package file in a folder of its own, finds kept packages again by
 * their "<product>-<version>.deb" names, and records in a small file beside them which
 * package-system state the user was already advised about. Keeping a package first clears the
 * whole folder, so it also drops any earlier advice record. Removing a package or the record
 * deletes the folder only once nothing else is left in it.
 */
#include "update/kept_package.h"

#include "platform/files.h"
#include "platform/temp_files.h"

namespace kiv {
namespace {

// Beside the kept package: the state of the package system that the
// program last told the user how to finish.
constexpr const char* kAdviceGiven = "advice-given";

// Answers at most the 512 bytes the buffer holds, so a longer record is cut short and can never
// equal the state it is compared with. An open or read failure gives an empty string.
std::string read_small_file(const std::string& path) {
  auto fd = platform::open_file(path, platform::OpenMode::kRead);
  if (!fd) return {};
  std::uint8_t buffer[512];
  auto n = platform::read_full(*fd, buffer);
  if (!n) return {};
  return std::string(buffer, buffer + *n);
}

}  // namespace

std::optional<std::string> kept_package_keep(const std::string& folder, const std::string& name,
                                             std::span<const std::uint8_t> package) {
  if (folder.empty()) return std::nullopt;
  // Clearing first makes the new package replace any earlier one, the advice record included.
  kept_package_clear(folder);
  if (!platform::make_dirs(folder)) return std::nullopt;
  const std::string path = folder + "/" + name;
  if (!platform::write_new_file(path, package, false)) {
    // A failed write clears again, so no partial file is left behind.
    kept_package_clear(folder);
    return std::nullopt;
  }
  return path;
}

std::vector<KeptPackage> kept_packages(const std::string& folder, const std::string& product) {
  std::vector<KeptPackage> kept;
  if (folder.empty()) return kept;
  const std::string prefix = product + "-";
  (void)platform::list_dir(folder, [&](platform::DirEntry&& entry) {
    const std::string& name = entry.name;
    // For product "kiv", "kiv-1.3.0.deb" has a 4-byte prefix and length 13, giving substr(4, 5) =
    // "1.3.0". "kiv-.deb" fails the size test because its version would be empty.
    if (!entry.info.is_regular || !name.starts_with(prefix) || !name.ends_with(".deb") ||
        name.size() <= prefix.size() + 4) {
      return;
    }
    kept.push_back({folder + "/" + name, name.substr(prefix.size(), name.size() - prefix.size() - 4)});
  });
  return kept;
}

void kept_package_remove(const std::string& folder, const KeptPackage& kept) {
  (void)platform::remove_file(kept.path);
  (void)platform::remove_empty_dir(folder);
}

void kept_package_clear(const std::string& folder) {
  if (!folder.empty()) platform::remove_tree(folder);
}

bool kept_advice_given(const std::string& folder, const std::string& state) {
  return !folder.empty() && read_small_file(folder + "/" + kAdviceGiven) == state;
}

void kept_advice_given_write(const std::string& folder, const std::string& state) {
  if (folder.empty() || !platform::make_dirs(folder)) return;
  const std::string path = folder + "/" + kAdviceGiven;
  (void)platform::remove_file(path);
  (void)platform::write_new_file(
      path, {reinterpret_cast<const std::uint8_t*>(state.data()), state.size()}, false);
}

void kept_advice_given_remove(const std::string& folder) {
  if (folder.empty()) return;
  (void)platform::remove_file(folder + "/" + kAdviceGiven);
  (void)platform::remove_empty_dir(folder);
}

}  // namespace kiv
