#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/config.h"
#include "common/reply.h"
#include "shell/grants.h"

namespace kiv {

// A page the program carries for its own local origin, stored Brotli-compressed.
struct LocalAsset {
  std::string path;  // "/index.html"
  std::span<const std::uint8_t> brotli;
};

// One size of the program's icon as PNG bytes.
struct IconImage {
  int size = 0;  // width and height in pixels
  std::span<const std::uint8_t> png;
};

// Everything fixed at build time: the settings, the permissions and grants,
// the local page and the icons. Built once before the application exists and
// read-only afterwards, so every thread may read it without a lock.
struct AppContext {
  Config config;
  std::vector<Permission> permissions;
  GrantTable grants;
  std::vector<LocalAsset> assets;
  // The default window icon in every size the build carries, smallest first;
  // empty when the build has none, and windows then open without an icon.
  std::vector<IconImage> icons;
};

// Assembles the record from the values the build was configured with.
AppContext app_context_build();

// The expanded bytes of the asset at the path, or none when there is no such
// asset or it does not expand.
std::optional<Bytes> local_asset(const AppContext& context, std::string_view path);

}  // namespace kiv
