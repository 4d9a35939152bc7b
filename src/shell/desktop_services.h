#pragma once

#include "common/services.h"

namespace kiv {

// The file manager of the desktop session.
class DesktopFileManager final : public FileManager {
 public:
  Result<void> show_folder(const std::string& folder) override;

 protected:
  Result<void> reveal(const std::string& path) override;
};

// The desktop's default handlers for URLs.
class DesktopLinkOpener final : public LinkOpener {
 public:
  Result<void> open_with_system(const std::string& url) override;
};

}  // namespace kiv
