#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kiv {

// Z85 text of the bytes (ZeroMQ RFC 32); the byte count must be a multiple of 4.
std::string z85_encode(std::span<const std::uint8_t> bytes);

// A fresh invoke key: 16 random bytes from the system, as 20 characters of Z85.
// Made once per launch and never written to a file, a log or a stream.
std::string invoke_key_make();

// Compares two keys in time that depends only on their lengths.
bool invoke_key_equal(std::string_view a, std::string_view b);

}  // namespace kiv
