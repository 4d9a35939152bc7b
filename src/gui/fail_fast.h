#pragma once

#include <string_view>

namespace kiv {

// The one way the program ends on a failure it does not handle: the text goes
// to the error stream, then the process aborts at once, without the exit
// event or any clean-up.
[[noreturn]] void fail_fast(std::string_view text);

}  // namespace kiv
