/*
 * Checks that a path exists before asking the file manager to reveal it, and fails with a fixed
 * text otherwise.
 */
#include "common/services.h"

#include "platform/files.h"

namespace kiv {

Result<void> FileManager::show_item(const std::string& path) {
  if (!platform::path_info(path, /*follow=*/true)) return fail("path doesn't exist");
  return reveal(path);
}

}  // namespace kiv
