#include "update/kept_package.h"

#include "common/shell_quote.h"
#include "platform/files.h"
#include "platform/temp_files.h"

namespace kiv {

std::optional<std::string> kept_package_keep(const std::string& folder, const std::string& name,
                                             std::span<const std::uint8_t> package) {
  if (folder.empty()) return std::nullopt;
  kept_package_clear(folder);
  if (!platform::make_dirs(folder)) return std::nullopt;
  const std::string path = folder + "/" + name;
  if (!platform::write_new_file(path, package, false)) {
    kept_package_clear(folder);
    return std::nullopt;
  }
  return path;
}

std::string kept_package_advice(const std::string& path) {
  return "The update is kept as " + path +
         ". To install it, run this in a terminal:\nsudo apt install " + shell_quote(path);
}

void kept_package_clear(const std::string& folder) {
  if (!folder.empty()) platform::remove_tree(folder);
}

}  // namespace kiv
