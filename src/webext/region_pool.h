#pragma once

#include <vector>

#include "platform/shared_region.h"

namespace kiv::webext {

// The web process's shared regions. A call takes one for itself and gives it
// back once its reply is in the page, so parallel calls never share one and a
// region is never filled by one call while another reads it. Regions keep
// their size between calls: fresh memory costs a page fault per page.
class RegionPool {
 public:
  platform::SysResult<platform::SharedRegion> take();
  void give(platform::SharedRegion region);

 private:
  // Regions beyond this many go back to the system when free: that many
  // calls at once is already more than a page makes.
  static constexpr std::size_t kKeptFree = 4;
  std::vector<platform::SharedRegion> free_;
};

}  // namespace kiv::webext
