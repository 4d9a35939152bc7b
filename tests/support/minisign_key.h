#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/shell_quote.h"
#include "support/temp_dir.h"

namespace kiv::test {

// Standard base64 with padding.
std::string base64_encode(std::string_view bytes);

// Runs a command line through the shell; true when it exits with status 0.
bool run_shell(const std::string& command);
using kiv::shell_quote;

// A key pair made by the real minisign program (no password) in a temporary
// folder of its own.
class MinisignKey {
 public:
  MinisignKey();

  // Base64 of the public-key file, as the program's configuration holds it.
  const std::string& pubkey_base64() const { return pubkey_base64_; }
  // Signs the bytes with minisign and answers base64 of the signature file.
  // An empty trusted comment leaves minisign's own. `legacy` makes an "Ed"
  // signature over the bytes themselves instead of a prehashed "ED" one.
  std::string sign(std::string_view data, const std::string& trusted_comment = "",
                   bool legacy = false);

 private:
  TempDir dir_;
  std::string pubkey_base64_;
  int signed_ = 0;
};

}  // namespace kiv::test
