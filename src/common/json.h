#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace kiv {

// Objects keep their keys in insertion order, so a reply's keys come out in the
// order the code adds them.
using Json = nlohmann::ordered_json;

// The one way a JSON reply is written: compact, minimal escaping (controls below
// U+0020 only, as \b \t \n \f \r or \u00xx), everything else as UTF-8, and
// ill-formed UTF-8 replaced by U+FFFD.
std::string json_text(const Json& value);

// A JSON string value from bytes that may not be UTF-8; ill-formed sequences
// become U+FFFD.
Json json_string_lossy(std::string_view bytes);

}  // namespace kiv
