#include "pdffile/download_destination.h"

#include <string_view>

#include "platform/known_folders.h"

namespace kiv {
namespace {

// The last name of a path, read component by component: empty and "."
// components are skipped, and a path that ends in ".." or at a root has none.
std::string_view file_name(std::string_view path) {
  std::string_view last;
  bool leading = true;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view component = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (component.empty() || (component == "." && !leading)) continue;
    last = component;
    leading = false;
  }
  return last == "." || last == ".." ? std::string_view() : last;
}

}  // namespace

std::optional<std::string> download_destination(const std::optional<std::string>& downloads,
                                                const std::string& proposed) {
  const auto folder = platform::present_folder(downloads);
  if (!folder) return std::nullopt;
  const std::string_view name = file_name(proposed);
  return *folder + "/" + std::string(name.empty() ? "KIV-download" : name);
}

}  // namespace kiv
