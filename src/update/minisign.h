#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "common/command_error.h"

namespace kiv {

inline constexpr const char* kMinisignInvalidEncoding = "Invalid encoding in minisign data";
inline constexpr const char* kMinisignUnsupported =
    "This signature algorithm is not supported by this implementation";
inline constexpr const char* kMinisignOtherKey =
    "The signature was created with a different key than the one provided";
inline constexpr const char* kMinisignFailed = "The signature verification failed";
inline constexpr const char* kBase64Invalid = "invalid base64 data";

// Checks `data` against a minisign signature. Both texts are base64 of the
// whole minisign file (public key, signature). Accepts the legacy "Ed" and the
// prehashed "ED" (BLAKE2b-512) signatures and always checks the global
// signature over the trusted comment. When the trusted comment has a
// tab-separated "version:" field, it must name `announced_version`.
Result<void> minisign_verify(std::string_view pubkey_base64, std::string_view signature_base64,
                             std::span<const std::uint8_t> data,
                             std::string_view announced_version);

}  // namespace kiv
