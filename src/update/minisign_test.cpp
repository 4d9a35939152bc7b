/*
 * Tests minisign_verify against real signatures made by test::MinisignKey, in the prehashed and
 * legacy modes, and against files tampered with one line at a time. The helpers decode a file's
 * outer base64 and split it at line feeds. They then rewrite one line or the inner base64 payload
 * on it and encode the result again. Each case compares the error text, or "<ok>" on success, with
 * the expected one. Two keys are made once for the whole suite.
 */
#include "update/minisign.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "support/minisign_key.h"

namespace kiv {
namespace {

using test::base64_encode;

// Line feeds are skipped while decoding, and the output never needs more bytes than the text has
// characters.
std::string base64_decode(const std::string& text) {
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  EXPECT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(),
                              text.data(), text.size(), "\n", &length, nullptr,
                              sodium_base64_VARIANT_ORIGINAL),
            0);
  out.resize(length);
  return out;
}

// Unlike the parser under test, this keeps carriage returns; a final line feed adds no empty line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  // Every line gets a line feed, so the rebuilt file ends with one.
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Rewrites one line of a base64-wrapped minisign file.
std::string with_line(const std::string& file_base64, std::size_t index,
                      const std::function<std::string(const std::string&)>& edit) {
  auto lines = lines_of(base64_decode(file_base64));
  // at throws for a line the file lacks.
  lines.at(index) = edit(lines.at(index));
  return base64_encode(join_lines(lines));
}

// Rewrites bytes of the base64 payload on one line of such a file.
std::string with_payload(const std::string& file_base64, std::size_t index,
                         const std::function<void(std::string&)>& edit) {
  return with_line(file_base64, index, [&](const std::string& line) {
    // Decodes the inner base64 of that line so single bytes of the tag, key id or signature can be
    // changed.
    std::string bytes = base64_decode(line);
    edit(bytes);
    return base64_encode(bytes);
  });
}

Result<void> verify(const std::string& key, const std::string& sig, const std::string& data,
                    const std::string& version = "1.3.0") {
  return minisign_verify(key, sig,
                         {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()},
                         version);
}

std::string error_of(const Result<void>& r) { return r ? "<ok>" : r.error().text(); }

class MinisignTest : public ::testing::Test {
 protected:
  // Key generation runs once per suite rather than once per test; the raw pointers are freed in
  // TearDownTestSuite.
  static void SetUpTestSuite() {
    key_ = new test::MinisignKey();
    other_ = new test::MinisignKey();
  }
  static void TearDownTestSuite() {
    delete key_;
    delete other_;
  }
  static test::MinisignKey* key_;
  static test::MinisignKey* other_;
};
test::MinisignKey* MinisignTest::key_ = nullptr;
test::MinisignKey* MinisignTest::other_ = nullptr;

TEST_F(MinisignTest, RealSignaturesInBothModes) {
  const std::string package = "MZ installer bytes \x00\x01\xff" + std::string(100000, 'x');
  // Only the last byte differs: its 'x' becomes 'y'.
  const std::string tampered = package.substr(0, package.size() - 1) + "y";
  const std::string kTamper =
      "The update was signed for version 1.4.0 but the update endpoint announced version 1.3.0. "
      "The endpoint response may have been tampered with to force installing a different "
      "release.";
  struct Case {
    const char* name;
    std::string trusted;  // empty: minisign's own comment
    std::string data;
    std::string expected;
  } cases[] = {
      {"own comment", "", package, "<ok>"},
      {"same version", "timestamp:1700000000\tversion:1.3.0", package, "<ok>"},
      {"version only", "version:1.3.0", package, "<ok>"},
      {"other version", "timestamp:1\tversion:1.4.0\tfile:x", package, kTamper},
      {"no version field", "timestamp:1\tfile:kiv.exe", package, "<ok>"},
      {"version text not semantic", "version:v1.3.0", package,
       "The update was signed for version v1.3.0 but the update endpoint announced version "
       "1.3.0. The endpoint response may have been tampered with to force installing a "
       "different release."},
      {"tampered package", "", tampered, kMinisignFailed},
      {"empty package", "", "", kMinisignFailed},
  };
  // Each case signs the unchanged package and verifies c.data. The tampered and empty cases
  // therefore fail on the signature, while the others test only the trusted comment.
  for (bool legacy : {false, true}) {
    for (const auto& c : cases) {
      const std::string sig = key_->sign(package, c.trusted, legacy);
      EXPECT_EQ(error_of(verify(key_->pubkey_base64(), sig, c.data)), c.expected)
          << c.name << (legacy ? " (legacy)" : " (prehashed)");
    }
  }
  // The empty package itself verifies when it is what was signed.
  EXPECT_EQ(error_of(verify(key_->pubkey_base64(), key_->sign(""), "")), "<ok>");
}

TEST_F(MinisignTest, KeysAndTamperedFiles) {
  const std::string data = "package";
  const std::string pub = key_->pubkey_base64();
  const std::string sig = key_->sign(data, "timestamp:1\tversion:1.3.0");
  const std::string legacy = key_->sign(data, "", true);
  // The other key's public half carrying our key number: the numbers match,
  // the signature does not.
  std::string key_id;
  // Bytes 2 to 9 of the key payload are its key id, after the two-byte tag.
  with_payload(pub, 1, [&](std::string& bytes) { key_id = bytes.substr(2, 8); });
  const std::string spoofed =
      with_payload(other_->pubkey_base64(), 1, [&](std::string& b) { b.replace(2, 8, key_id); });

  // Each file differs from a good one by a single change, so the expected error is that of the
  // first check the change breaks. "trusted comment edited" keeps the signed version yet fails the
  // global signature. "legacy relabelled prehashed" makes the data be hashed before checking, and
  // "key algorithm" fails because keys accept only "Ed". An empty signature decodes to no lines at
  // all.
  struct Case {
    const char* name;
    std::string key;
    std::string sig;
    std::string expected;
  } cases[] = {
      {"wrong key", other_->pubkey_base64(), sig, kMinisignOtherKey},
      {"key number spoofed", spoofed, sig, kMinisignFailed},
      {"trusted comment edited", pub,
       with_line(sig, 2, [](const std::string&) { return "trusted comment: version:1.3.0"; }),
       kMinisignFailed},
      {"global signature flipped", pub,
       with_payload(sig, 3, [](std::string& b) { b[10] ^= 1; }), kMinisignFailed},
      {"signature bytes flipped", pub,
       with_payload(sig, 1, [](std::string& b) { b[40] ^= 1; }), kMinisignFailed},
      {"legacy relabelled prehashed", pub,
       with_payload(legacy, 1, [](std::string& b) { b[1] = 'D'; }), kMinisignFailed},
      {"signature algorithm", pub, with_payload(sig, 1, [](std::string& b) { b[0] = 'X'; }),
       kMinisignUnsupported},
      {"key algorithm", with_payload(pub, 1, [](std::string& b) { b[1] = 'D'; }), sig,
       kMinisignUnsupported},
      {"no trusted prefix", pub,
       with_line(sig, 2, [](const std::string& l) { return l.substr(std::string("trusted ").size()); }),
       kMinisignInvalidEncoding},
      {"short signature line", pub,
       with_payload(sig, 1, [](std::string& b) { b.pop_back(); }), kMinisignInvalidEncoding},
      {"long global line", pub, with_payload(sig, 3, [](std::string& b) { b += 'x'; }),
       kMinisignInvalidEncoding},
      {"short key", with_payload(pub, 1, [](std::string& b) { b.pop_back(); }), sig,
       kMinisignInvalidEncoding},
      {"three lines", pub,
       [&] {
         // Dropping the fourth line, the global signature, leaves fewer than the four lines the
         // parser needs.
         auto lines = lines_of(base64_decode(sig));
         lines.resize(3);
         return base64_encode(join_lines(lines));
       }(),
       kMinisignInvalidEncoding},
      {"bad inner base64", pub, with_line(sig, 1, [](const std::string&) { return "R@@@"; }),
       kBase64Invalid},
      {"bad outer base64", pub, "not base64!", kBase64Invalid},
      {"outer base64 without padding", pub, sig.substr(0, sig.find('=')), kBase64Invalid},
      {"key not base64", "%%%", sig, kBase64Invalid},
      {"not UTF-8", pub, base64_encode("\xff\xfe\n\n\n\n"), kMinisignInvalidEncoding},
      {"empty signature", pub, "", kMinisignInvalidEncoding},
      {"CRLF lines", pub,
       [&] {
         // Rebuilt with CRLF endings, the file still verifies because the parser drops a carriage
         // return before each line feed.
         auto lines = lines_of(base64_decode(sig));
         std::string out;
         for (const auto& l : lines) out += l + "\r\n";
         return base64_encode(out);
       }(),
       "<ok>"},
  };
  // All cases verify the same "package" data under the default version, which the signed
  // "version:1.3.0" matches.
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(verify(c.key, c.sig, data)), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace kiv
