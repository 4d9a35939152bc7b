#include "shell/page_scripts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "shell/page_names.h"
#include "webext/page_messages.h"
#include "support/temp_dir.h"

namespace kiv {
namespace {

constexpr std::string_view kKey = "a1B2c3D4e5F6g7H8i9J0";

Config pdf_config() {
  Config config;
  config.product_name = "KIV PDF";
  config.version = "1.2.2";
  config.web_host = "kiv.quellin.example";
  return config;
}

TEST(PageScripts, BridgeCarriesTheKeyAndThePageNames) {
  const auto scripts = bridge_scripts(kKey);
  ASSERT_EQ(scripts.size(), 3u);
  const std::string& bridge = scripts[0];
  EXPECT_NE(bridge.find("var KEY = '" + std::string(kKey) + "';"), std::string::npos);
  EXPECT_EQ(bridge.find("@@"), std::string::npos);
  // The native side and the page script must spell every name alike.
  for (std::string_view name :
       {kPageObject, kInShellFlag, kCallbackHeader, kErrorHeader, kInvokeKeyHeader,
        kReplyStatusHeader, kKeyField, kSerializeHook, kIpcEndpoint,
        std::string_view(page_messages::kNativeGlobal), std::string_view(page_messages::kIpcGlobal)}) {
    EXPECT_NE(bridge.find("'" + std::string(name) + "'"), std::string::npos) << name;
  }
  EXPECT_NE(scripts[1].find("plugin:opener|open_url"), std::string::npos);
  EXPECT_NE(scripts[2].find("plugin:dialog|message"), std::string::npos);
}

TEST(PageScripts, MainWindowGetsBridgeThenVersionThenOpeningScreen) {
  const auto scripts = main_window_scripts(pdf_config(), kKey);
  ASSERT_EQ(scripts.size(), 5u);
  EXPECT_EQ(scripts[0], bridge_scripts(kKey)[0]);
  EXPECT_EQ(scripts[3], "window.__KIV_PDF__ = '1.2.2';");
  EXPECT_EQ(scripts[4], splash_script(pdf_config()));
  EXPECT_NE(scripts[4].find("/(^|\\.)kiv\\.quellin\\.example$/.test(location.hostname)"),
            std::string::npos);
  EXPECT_NE(scripts[4].find("'kiv-splash'"), std::string::npos);
}

TEST(PageScripts, StartScriptRunsThePartsInOrderOncePerWindowAndNotInPopUps) {
  const std::string start = main_window_start_script(pdf_config(), kKey);
  EXPECT_EQ(start.find("@@"), std::string::npos);
  EXPECT_EQ(start.find("KIV_START_PARTS"), std::string::npos);
  // The mark of a finished run is looked for first, by plain syntax, and
  // left before anything else; the pop-up mark comes next. Both names are
  // the extension's.
  const std::size_t guard =
      start.find("if (!('" + std::string(page_messages::kStartedGlobal) + "' in window)) {");
  const std::size_t mark = start.find("Object.defineProperty(window, '" +
                                      std::string(page_messages::kStartedGlobal) + "'");
  const std::size_t popup = start.find("' " + std::string(page_messages::kPopupMark) + "/'");
  ASSERT_NE(guard, std::string::npos);
  ASSERT_NE(mark, std::string::npos);
  ASSERT_NE(popup, std::string::npos);
  EXPECT_LT(guard, mark);
  EXPECT_LT(mark, popup);
  std::size_t at = popup;
  for (const std::string& part : main_window_scripts(pdf_config(), kKey)) {
    const std::size_t found = start.find(part, at);
    ASSERT_NE(found, std::string::npos) << part.substr(0, 80);
    at = found + part.size();
  }
}

// The scripts as the web view receives them are valid JavaScript.
TEST(PageScripts, FilledScriptsAreValidJavaScript) {
  if (std::system("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  test::TempDir dir;
  Config config = pdf_config();
  config.web_host = "kiv-test.example";
  auto scripts = main_window_scripts(config, kKey);
  scripts.push_back(main_window_start_script(config, kKey));
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    const auto path = dir / ("script" + std::to_string(i) + ".js");
    std::ofstream(path) << scripts[i];
    const std::string command = "node --check '" + path.string() + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << scripts[i].substr(0, 200);
  }
}

}  // namespace
}  // namespace kiv
