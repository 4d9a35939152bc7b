#pragma once

#include <string>
#include <string_view>

namespace kiv {

// The text quoted for a POSIX shell as one word, as a command shown to the
// user for typing into a terminal.
std::string shell_quote(std::string_view text);

}  // namespace kiv
