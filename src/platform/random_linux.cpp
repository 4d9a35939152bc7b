/*
 * Fills the buffer with getrandom, retrying after interrupts and short reads; any other failure
 * aborts the process.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace kiv::platform {

void os_random(std::span<std::uint8_t> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = ::getrandom(buffer.data() + done, buffer.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fputs("the system's random source failed\n", stderr);
      std::abort();
    }
    // Large requests may return fewer bytes than asked, so the loop asks again for the rest.
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace kiv::platform
