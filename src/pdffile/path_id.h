#pragma once

#include <string>
#include <string_view>

namespace kiv {

// The key of a recent PDF: the 64-bit FNV-1a hash of the path's UTF-8 text
// (ill-formed bytes read as U+FFFD), as 16 lower-case hexadecimal digits. It
// depends on the text alone, so it is the same in every run and on every machine.
std::string path_id(std::string_view path);

}  // namespace kiv
