#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>

#include "platform/shared_region.h"

namespace kiv {

// The program's side of the web process's shared regions: each one stays
// mapped from one call to the next, since a fresh mapping costs a page fault
// per page on its first use, more than the copy itself. The web process sends
// a region's descriptor with every call; the same memory file maps to the
// same entry. Main thread only; an entry lent to a call is that call's alone
// until it gives the entry back, on any thread.
class RegionCache {
 public:
  struct Entry {
    platform::SharedRegion region;
    std::uint64_t identity = 0;
    std::atomic<bool> lent{false};
  };
  // Returns the entry to the cache when the call is done with it.
  struct Loan {
    std::shared_ptr<Entry> entry;
    Loan(Loan&&) = default;
    explicit Loan(std::shared_ptr<Entry> e) : entry(std::move(e)) {}
    ~Loan() {
      if (entry) entry->lent = false;
    }
  };

  // The region of the descriptor (taken over), lent to one call. Answers
  // EINVAL for what is no sealed memory file, EBUSY for a region another
  // call still holds: the web process never sends one region twice at once.
  platform::SysResult<Loan> lend(int fd);

  // Regions kept beyond the calls in flight; the least recently used goes.
  static constexpr std::size_t kKept = 8;

 private:
  std::list<std::shared_ptr<Entry>> entries_;  // most recently used first
};

}  // namespace kiv
