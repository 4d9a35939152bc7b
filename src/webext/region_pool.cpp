/*
 * Takes the most recently freed region first, creating one only when none is free.
 */
#include "webext/region_pool.h"

#include <utility>

namespace kiv::webext {

platform::SysResult<platform::SharedRegion> RegionPool::take() {
  if (free_.empty()) return platform::SharedRegion::create();
  platform::SharedRegion region = std::move(free_.back());
  free_.pop_back();
  return region;
}

void RegionPool::give(platform::SharedRegion region) {
  // A region past kKeptFree is destroyed with the parameter.
  if (free_.size() < kKeptFree) free_.push_back(std::move(region));
}

}  // namespace kiv::webext
