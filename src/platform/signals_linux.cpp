/*
 * Reads the signal's current disposition without changing it and tells whether it is SIG_IGN.
 */
#include "platform/signals.h"

#include <signal.h>

namespace kiv::platform {

bool signal_ignored(int signal) {
  struct sigaction current {};
  return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace kiv::platform
