/*
 * Tests that the bridge scripts quote the page names the native side uses, and that the main
 * window's five scripts come in order with version and host filled in. It also checks that the
 * start function holds them in order and, when node is installed, that each filled script parses.
 */
#include "shell/page_scripts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "shell/page_names.h"
#include "webext/page_messages.h"
#include "support/temp_dir.h"

namespace kiv {
namespace {

Config pdf_config() {
  Config config;
  config.product_name = "KIV PDF";
  config.version = "1.2.2";
  config.web_host = "kiv.quellin.example";
  return config;
}

TEST(PageScripts, BridgeSpellsThePageNamesAsTheNativeSideDoes) {
  const auto scripts = bridge_scripts();
  ASSERT_EQ(scripts.size(), 3u);
  const std::string& bridge = scripts[0];
  EXPECT_EQ(bridge.find("@@"), std::string::npos);
  for (std::string_view name :
       {kPageObject, kInShellFlag, kCallbackHeader, kErrorHeader, kInvokeKeyHeader,
        kReplyStatusHeader, kKeyField, kSerializeHook, kIpcEndpoint,
        std::string_view(page_messages::kIpcGlobal)}) {
    // Each name must appear inside single quotes, as the bridge script spells it.
    EXPECT_NE(bridge.find("'" + std::string(name) + "'"), std::string::npos) << name;
  }
  // It takes the key and the native road from the start function.
  EXPECT_NE(bridge.find("})(key, native);"), std::string::npos);
  EXPECT_NE(scripts[1].find("plugin:opener|open_url"), std::string::npos);
  EXPECT_NE(scripts[2].find("plugin:dialog|message"), std::string::npos);
}

TEST(PageScripts, MainWindowGetsBridgeThenVersionThenOpeningScreen) {
  const auto scripts = main_window_scripts(pdf_config());
  ASSERT_EQ(scripts.size(), 5u);
  EXPECT_EQ(scripts[0], bridge_scripts()[0]);
  // The fourth script is the variant's version script for this product name and version.
  EXPECT_EQ(scripts[3], "window.__KIV_PDF__ = '1.2.2';");
  EXPECT_EQ(scripts[4], splash_script(pdf_config()));
  // The host's dots are escaped and the pattern is anchored, so it matches the host itself or any
  // name ending in a dot and the host.
  EXPECT_NE(scripts[4].find("/(^|\\.)kiv\\.quellin\\.example$/.test(location.hostname)"),
            std::string::npos);
  EXPECT_NE(scripts[4].find("'kiv-splash'"), std::string::npos);
}

TEST(PageScripts, StartFunctionHoldsThePartsInOrderAndNoKey) {
  const std::string start = main_window_start_script(pdf_config());
  EXPECT_EQ(start.find("@@"), std::string::npos);
  const std::size_t function = start.find("(function (key, native) {\n  'use strict';\n");
  ASSERT_NE(function, std::string::npos);
  std::size_t at = function;
  for (const std::string& part : main_window_scripts(pdf_config())) {
    // Each part is searched for only after the end of the one before, so the parts must appear in
    // this order without overlapping.
    const std::size_t found = start.find(part, at);
    ASSERT_NE(found, std::string::npos) << part.substr(0, 80);
    at = found + part.size();
  }
  // After the last part only its newline and the function's close remain, so the text defines the
  // function and does not call it.
  EXPECT_EQ(start.substr(at), "\n})\n");
}

// The scripts as the web view receives them are valid JavaScript.
TEST(PageScripts, FilledScriptsAreValidJavaScript) {
  if (std::system("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  test::TempDir dir;
  Config config = pdf_config();
  // A hyphen in the host must stay unescaped and still give a literal that parses.
  config.web_host = "kiv-test.example";
  auto scripts = main_window_scripts(config);
  scripts.push_back(main_window_start_script(config));
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    const auto path = dir / ("script" + std::to_string(i) + ".js");
    std::ofstream(path) << scripts[i];
    // node --check only parses the file; a nonzero status fails the case and shows the start of
    // the script.
    const std::string command = "node --check '" + path.string() + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << scripts[i].substr(0, 200);
  }
}

}  // namespace
}  // namespace kiv
