/*
 * Tests the Z85 encoder on the ZeroMQ RFC 32 vector and on edge inputs. It then checks that invoke
 * keys are 20 Z85 characters with no quote, backslash or newline, that they differ across draws,
 * and that key comparison needs equal length and equal bytes.
 */
#include "shell/invoke_key.h"

#include <gtest/gtest.h>

#include <set>

namespace kiv {
namespace {

TEST(Z85, EncodesLikeTheReferenceVector) {
  // The test vector of ZeroMQ RFC 32.
  const std::uint8_t hello[] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(z85_encode(hello), "HelloWorld");
  const std::uint8_t zeros[4] = {};
  EXPECT_EQ(z85_encode(zeros), "00000");
  const std::uint8_t ones[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  // Four 0xFF bytes give the largest 32-bit group, and an empty span gives empty text.
  EXPECT_EQ(z85_encode(ones), "%nSc0");
  EXPECT_EQ(z85_encode({}), "");
}

TEST(InvokeKey, IsTwentyZ85CharactersAndFreshEachTime) {
  const std::string alphabet =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string key = invoke_key_make();
    ASSERT_EQ(key.size(), 20u);
    EXPECT_EQ(key.find_first_not_of(alphabet), std::string::npos) << key;
    // The key stands inside a single-quoted script literal.
    EXPECT_EQ(key.find_first_of("'\\\"\n"), std::string::npos) << key;
    seen.insert(key);
  }
  // All 64 keys must differ; a repeat among 16 random bytes is not expected.
  EXPECT_EQ(seen.size(), 64u);
}

TEST(InvokeKey, ComparesWholeKeys) {
  const std::string key = "abcdefghij0123456789";
  EXPECT_TRUE(invoke_key_equal(key, key));
  EXPECT_FALSE(invoke_key_equal(key, "abcdefghij012345678"));
  EXPECT_FALSE(invoke_key_equal(key, key + "0"));
  EXPECT_FALSE(invoke_key_equal(key, "Abcdefghij0123456789"));
  EXPECT_FALSE(invoke_key_equal(key, "abcdefghij012345678A"));
  EXPECT_FALSE(invoke_key_equal(key, ""));
  EXPECT_TRUE(invoke_key_equal("", ""));
}

}  // namespace
}  // namespace kiv
