#include "platform/os_error.h"

#include <cstring>

#include "platform/files.h"

namespace kiv::platform {

std::string os_error_text(int error_number) {
  if (error_number == kNotRegularFile) return "not a regular file";
  char buffer[256];
  // GNU strerror_r answers a pointer that may or may not be the buffer.
  std::string message = strerror_r(error_number, buffer, sizeof buffer);
  while (!message.empty() && std::strchr(" \t\n\f\r", message.back()) != nullptr) {
    message.pop_back();
  }
  if (message.empty()) message = "Unknown error " + std::to_string(error_number);
  return message + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace kiv::platform
