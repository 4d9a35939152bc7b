#pragma once

#include <string>

namespace kiv::platform {

// The system's message for an errno value, in the user's language, with trailing
// white space removed, followed by " (os error N)"; "not a regular file" for
// kNotRegularFile.
std::string os_error_text(int error_number);

}  // namespace kiv::platform
