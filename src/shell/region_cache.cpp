#include "shell/region_cache.h"

#include <cerrno>

namespace kiv {

platform::SysResult<RegionCache::Loan> RegionCache::lend(int fd) {
  auto region = platform::SharedRegion::adopt(fd);
  if (!region) return std::unexpected(region.error());
  auto identity = region->identity();
  if (!identity) return std::unexpected(identity.error());
  std::shared_ptr<Entry> entry;
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if ((*it)->identity == *identity) {
      entry = *it;
      entries_.erase(it);
      break;
    }
  }
  if (!entry) {
    entry = std::make_shared<Entry>();
    entry->region = std::move(*region);
    entry->identity = *identity;
  }
  // The descriptor just sent closes with `region`; the kept one stays.
  if (entry->lent.exchange(true)) {
    entries_.push_front(std::move(entry));
    return std::unexpected(EBUSY);
  }
  entries_.push_front(entry);
  // Lent entries stay: their calls still write into them.
  auto it = entries_.end();
  while (entries_.size() > kKept && it != entries_.begin()) {
    --it;
    if (!(*it)->lent) it = entries_.erase(it);
  }
  return Loan(std::move(entry));
}

}  // namespace kiv
