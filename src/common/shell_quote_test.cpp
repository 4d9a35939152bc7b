#include "common/shell_quote.h"

#include <gtest/gtest.h>

#include "platform/process.h"

namespace kiv {
namespace {

// A quoted text read back by a real shell is the text again, one word,
// whatever it holds.
TEST(ShellQuote, AShellReadsTheTextBackAsOneWord) {
  const std::string cases[] = {
      "plain",
      "",
      "two words",
      "Ann's folder",
      "''",
      "'",
      "it's \"quoted\" $HOME `id` $(id) \\ ; & | * ? ~ # \t end",
      "/home/ann/Ann's data/KIV PDF-1.3.0.deb",
      "line\nbreak",
  };
  for (const std::string& text : cases) {
    const auto ran =
        platform::run_to_end("/bin/sh", {"sh", "-c", "printf '%s|' " + shell_quote(text)});
    ASSERT_TRUE(ran);
    EXPECT_EQ(ran->exit_status, 0) << text << ": " << ran->error_output;
    EXPECT_EQ(ran->output, text + "|") << text;
  }
}

}  // namespace
}  // namespace kiv
