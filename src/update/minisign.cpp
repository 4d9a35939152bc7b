/*
 * Verifies a minisign signature over update data with libsodium. Each input is base64 of a whole
 * minisign file; it is decoded, checked as UTF-8 and split into lines. The key's second line holds
 * the algorithm, key id and public key, and the signature's lines two to four hold the signature,
 * the trusted comment and the global signature. Once the key ids match, the Ed25519 signature is
 * checked over the data or its BLAKE2b hash. Then the global signature is checked over the
 * signature and the trusted comment, and only after that the comment's version field.
 */
#include "update/minisign.h"

#include <sodium.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "update/semver.h"

namespace kiv {
namespace {

// Each decoded payload starts with a two-byte algorithm tag and the eight-byte key id, followed by
// the key or the signature.
constexpr std::size_t kKeyIdBytes = 8;
constexpr std::size_t kPublicKeyFileBytes = 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES;  // 42
constexpr std::size_t kSignatureLineBytes = 2 + kKeyIdBytes + crypto_sign_BYTES;           // 74
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

struct PublicKey {
  std::array<std::uint8_t, kKeyIdBytes> key_id;
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> key;
};

struct Signature {
  bool prehashed = false;
  std::array<std::uint8_t, kKeyIdBytes> key_id;
  std::array<std::uint8_t, crypto_sign_BYTES> signature;
  std::string trusted_comment;
  std::array<std::uint8_t, crypto_sign_BYTES> global_signature;
};

bool sodium_ready() {
  // The function-local static runs sodium_init once; it answers 1 when the library was already
  // initialised, so any non-negative value counts as ready.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  // Three bytes per four characters plus three spare: 8 characters give room for 9 bytes. With no
  // ignored characters and `end` required at the text's end, any whitespace, missing padding or
  // trailing junk fails.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return fail(kBase64Invalid);
  }
  out.resize(length);
  return out;
}

// The minisign file carried inside the outer base64 text.
Result<std::string> decode_file(std::string_view base64) {
  auto bytes = base64_decode(base64);
  if (!bytes) return std::unexpected(bytes.error());
  std::string text(bytes->begin(), bytes->end());
  if (!utf8_valid(text)) return fail(kMinisignInvalidEncoding);
  return text;
}

// Lines split at line feeds, a carriage return before one dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // A final line feed adds no empty line, but an empty line between two others is kept, so the
    // indexes stay those of the file's lines.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// A base64 line of the file that must hold exactly `size` bytes.
Result<std::vector<std::uint8_t>> decode_line(std::string_view line, std::size_t size) {
  // Surrounding whitespace is trimmed first because base64_decode accepts none.
  auto bytes = base64_decode(trim(line));
  if (!bytes) return bytes;
  if (bytes->size() != size) return fail(kMinisignInvalidEncoding);
  return bytes;
}

Result<PublicKey> parse_public_key(std::string_view text) {
  const auto lines = split_lines(text);
  if (lines.size() < 2) return fail(kMinisignInvalidEncoding);
  auto bytes = decode_line(lines[1], kPublicKeyFileBytes);
  if (!bytes) return std::unexpected(bytes.error());
  // Only the "Ed" tag is accepted for a key.
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return fail(kMinisignUnsupported);
  PublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, kKeyIdBytes);
  std::memcpy(key.key.data(), bytes->data() + 2 + kKeyIdBytes, key.key.size());
  return key;
}

Result<Signature> parse_signature(std::string_view text) {
  const auto lines = split_lines(text);
  if (lines.size() < 4) return fail(kMinisignInvalidEncoding);
  // Both base64 lines are decoded before the trusted prefix is checked, so a bad payload is
  // reported ahead of a missing prefix.
  auto main = decode_line(lines[1], kSignatureLineBytes);
  if (!main) return std::unexpected(main.error());
  auto global = decode_line(lines[3], crypto_sign_BYTES);
  if (!global) return std::unexpected(global.error());
  if (!lines[2].starts_with(kTrustedPrefix)) return fail(kMinisignInvalidEncoding);

  Signature sig;
  const std::uint8_t a = (*main)[0];
  const std::uint8_t b = (*main)[1];
  // "Ed" signs the data itself; "ED" signs its hash.
  if (a == 'E' && b == 'd') {
    sig.prehashed = false;
  } else if (a == 'E' && b == 'D') {
    sig.prehashed = true;
  } else {
    return fail(kMinisignUnsupported);
  }
  std::memcpy(sig.key_id.data(), main->data() + 2, kKeyIdBytes);
  std::memcpy(sig.signature.data(), main->data() + 2 + kKeyIdBytes, crypto_sign_BYTES);
  // Only the text after the prefix is kept, and it is what the global signature covers.
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::memcpy(sig.global_signature.data(), global->data(), crypto_sign_BYTES);
  return sig;
}

// Versions compare as semantic versions when both parse, else as bytes.
bool same_version(std::string_view signed_version, std::string_view announced) {
  const auto a = semver_parse(signed_version);
  const auto b = semver_parse(announced);
  if (a && b) return semver_compare(*a, *b) == 0;
  return signed_version == announced;
}

// Every tab-separated field beginning with "version:" must match, and with no such field the check
// passes. For "timestamp:1\tversion:1.4.0\tfile:x" against "1.3.0", the second field fails.
Result<void> check_version(std::string_view trusted_comment, std::string_view announced) {
  constexpr std::string_view kField = "version:";
  std::string_view rest = trusted_comment;
  for (;;) {
    const auto tab = rest.find('\t');
    const std::string_view field = rest.substr(0, tab);
    if (field.starts_with(kField)) {
      const std::string_view signed_version = field.substr(kField.size());
      if (!same_version(signed_version, announced)) {
        return fail("The update was signed for version " + std::string(signed_version) +
                    " but the update endpoint announced version " + std::string(announced) +
                    ". The endpoint response may have been tampered with to force installing a "
                    "different release.");
      }
    }
    if (tab == std::string_view::npos) return {};
    rest.remove_prefix(tab + 1);
  }
}

}  // namespace

Result<void> minisign_verify(std::string_view pubkey_base64, std::string_view signature_base64,
                             std::span<const std::uint8_t> data,
                             std::string_view announced_version) {
  if (!sodium_ready()) return fail(kMinisignFailed);
  auto key_text = decode_file(pubkey_base64);
  if (!key_text) return std::unexpected(key_text.error());
  auto key = parse_public_key(*key_text);
  if (!key) return std::unexpected(key.error());
  auto sig_text = decode_file(signature_base64);
  if (!sig_text) return std::unexpected(sig_text.error());
  auto sig = parse_signature(*sig_text);
  if (!sig) return std::unexpected(sig.error());

  // Comparing key ids first gives a distinct error for a signature made with another key. A forged
  // id still fails the Ed25519 check below.
  if (sig->key_id != key->key_id) return fail(kMinisignOtherKey);

  // crypto_generichash_BYTES_MAX is 64, so the prehashed mode checks the unkeyed 512-bit BLAKE2b
  // digest.
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash;
  const std::uint8_t* message = data.data();
  std::size_t message_size = data.size();
  if (sig->prehashed) {
    crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    message = hash.data();
    message_size = hash.size();
  }
  if (crypto_sign_verify_detached(sig->signature.data(), message, message_size,
                                  key->key.data()) != 0) {
    return fail(kMinisignFailed);
  }

  // The global signature covers the 64 signature bytes followed by the trusted comment, so editing
  // the comment or swapping the signature both fail here.
  std::vector<std::uint8_t> global(sig->signature.begin(), sig->signature.end());
  global.insert(global.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
  if (crypto_sign_verify_detached(sig->global_signature.data(), global.data(), global.size(),
                                  key->key.data()) != 0) {
    return fail(kMinisignFailed);
  }
  // The version is read only now, once the global signature has proven the trusted comment
  // authentic.
  return check_version(sig->trusted_comment, announced_version);
}

}  // namespace kiv
