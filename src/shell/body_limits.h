#pragma once

#include <cstddef>

// The bounds of what a page sends, shared by the program and the web-process
// extension: the extension refuses what is beyond them before it sends it,
// with the texts the program gives.

namespace kiv {

// The largest request body any road takes: a 32 MiB write piece with room to spare.
inline constexpr std::size_t kMaxBodyBytes = 64u * 1024 * 1024;

// The failure of a call whose body is larger, on every road; each refuses it
// before any memory is set aside for the body.
static_assert(kMaxBodyBytes == 64u * 1024 * 1024, "the text names the limit");
inline constexpr const char* kBodyTooLarge = "request body larger than 64 MiB";

// The most a custom-protocol request's headers may hold, names and values
// together: far beyond what a call sends (the longest path the system takes,
// percent-encoded, is 12 KiB), and little beside the body.
inline constexpr std::size_t kMaxHeaderBytes = 1024 * 1024;

// The failure of a request whose headers hold more, refused before any of
// them is copied.
static_assert(kMaxHeaderBytes == 1024 * 1024, "the text names the limit");
inline constexpr const char* kHeadersTooLarge = "request headers larger than 1 MiB";

// The longest text the message channel and the native road take: raw bytes
// travel on the message channel as an array of numbers, up to four
// characters a byte, so the largest body still fits (a 32 MiB write piece
// arrives whole, and is then refused as no raw body).
inline constexpr std::size_t kMaxMessageTextBytes = 4 * kMaxBodyBytes;

// The failure of a longer text: a console error on the message channel, the
// call's failure on the native road.
static_assert(kMaxMessageTextBytes == 256u * 1024 * 1024, "the text names the limit");
inline constexpr const char* kMessageTooLarge = "message larger than 256 MiB";

}  // namespace kiv
