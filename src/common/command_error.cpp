/*
 * Builds command failures from errno values by taking the platform's text for the number.
 */
#include "common/command_error.h"

#include "platform/os_error.h"

namespace kiv {

CommandError CommandError::os(int error_number) {
  return CommandError(platform::os_error_text(error_number));
}

std::unexpected<CommandError> fail_os(int error_number) {
  return std::unexpected(CommandError::os(error_number));
}

}  // namespace kiv
