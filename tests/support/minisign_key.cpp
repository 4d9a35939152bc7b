/*
 * Wraps the minisign command-line tool for tests. The constructor makes a password-less key pair
 * in the object's own temporary folder and keeps the public-key file as base64. Each call to sign
 * writes the bytes to a new numbered file, signs it with the secret key and answers the signature
 * file as base64. A failing command is recorded as a test failure rather than thrown.
 */
#include "support/minisign_key.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>

namespace kiv::test {

std::string base64_encode(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  // sodium_base64_encoded_len counts the terminating NUL that sodium_bin2base64 writes, so the
  // string ends one byte short of the buffer.
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

bool run_shell(const std::string& command) { return std::system(command.c_str()) == 0; }

MinisignKey::MinisignKey() {
  const auto pub = dir_ / "key.pub";
  const auto sec = dir_ / "key.sec";
  // -W makes the key without a password, so no prompt can block the test.
  EXPECT_TRUE(run_shell("minisign -G -W -p " + shell_quote(pub.string()) + " -s " +
                        shell_quote(sec.string()) + " >/dev/null 2>&1"));
  pubkey_base64_ = base64_encode(read_file(pub));
}

std::string MinisignKey::sign(std::string_view data, const std::string& trusted_comment,
                              bool legacy) {
  // The counter gives every signing its own files: the second call uses data-2 and data-2.minisig,
  // so earlier signatures stay untouched.
  const auto file = dir_ / ("data-" + std::to_string(++signed_));
  const auto sig = dir_ / ("data-" + std::to_string(signed_) + ".minisig");
  write_file(file, data);
  std::string command = "minisign -S -s " + shell_quote((dir_ / "key.sec").string()) + " -m " +
                        shell_quote(file.string()) + " -x " + shell_quote(sig.string());
  if (legacy) command += " -l";
  if (!trusted_comment.empty()) command += " -t " + shell_quote(trusted_comment);
  EXPECT_TRUE(run_shell(command + " >/dev/null 2>&1")) << command;
  return base64_encode(read_file(sig));
}

}  // namespace kiv::test
