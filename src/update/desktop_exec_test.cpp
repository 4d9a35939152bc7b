/*
 * Runs desktop_exec_command over a table of Exec lines, all with one entry, one file path that
 * holds a blank, and two extra arguments. A row with an empty expected list must be refused with
 * the fixed text. Every other row must give exactly the listed words, showing where the file and
 * the extras land and how quoting and field codes are read.
 */
#include "update/desktop_exec.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

using Words = std::vector<std::string>;

TEST(DesktopExec, CommandLinesForOneFile) {
  const DesktopEntryFacts entry{"Installer", "kiv-installer", "/usr/share/applications/i.desktop"};
  // The blank in the file name appears as "%20" in the %U row and unchanged wherever %f places the
  // plain path.
  const std::string file = "/tmp/kiv-update-1/KIV PDF-1.3.0-installer.exe";
  // The extras always follow the file directly, so in "handler %f --wait" they come before
  // "--wait", and with no field code they come at the very end.
  const Words extra = {"/P", "/UPDATE"};
  struct Case {
    const char* name;
    std::string exec;
    Words expected;  // empty: the line is refused
  } cases[] = {
      {"plain", "handler %f", {"handler", file, "/P", "/UPDATE"}},
      {"several words before the program", "env X=1 handler %f",
       {"env", "X=1", "handler", file, "/P", "/UPDATE"}},
      {"quoted program path", "\"/opt/x/handler\" %f", {"/opt/x/handler", file, "/P", "/UPDATE"}},
      {"quoted path with a blank and escapes", R"("/opt/my apps/h\"x\\" --run %F)",
       {"/opt/my apps/h\"x\\", "--run", file, "/P", "/UPDATE"}},
      {"arguments after the file", "handler %f --wait", {"handler", file, "/P", "/UPDATE", "--wait"}},
      {"no field code: the file goes last", "handler --open", {"handler", "--open", file, "/P", "/UPDATE"}},
      {"address form", "handler %U",
       {"handler", "file:///tmp/kiv-update-1/KIV%20PDF-1.3.0-installer.exe", "/P", "/UPDATE"}},
      {"file inside a word", "handler --file=%f", {"handler", "--file=" + file, "/P", "/UPDATE"}},
      {"only the first file code", "handler %f %F", {"handler", file, "/P", "/UPDATE"}},
      {"icon, name, location, percent", "handler %i %c %k 100%% %f",
       {"handler", "--icon", "kiv-installer", "Installer", "/usr/share/applications/i.desktop", "100%",
        file, "/P", "/UPDATE"}},
      {"deprecated codes stand for nothing", "handler %d %m %f", {"handler", file, "/P", "/UPDATE"}},
      {"empty quoted word stays", "handler \"\" %f", {"handler", "", file, "/P", "/UPDATE"}},
      {"quoted field code for nothing stays an empty word", "handler \"%d\" %f",
       {"handler", "", file, "/P", "/UPDATE"}},
      {"inside quotes a backslash escapes only \" ` $ and itself",
       R"(handler "C:\dir" "\n\a" "\"\`\$\\" %f)",
       {"handler", R"(C:\dir)", R"(\n\a)", R"("`$\)", file, "/P", "/UPDATE"}},
      {"a trailing backslash outside quotes stays", R"(handler %f a\)",
       {"handler", file, "/P", "/UPDATE", "a\\"}},
      {"single quotes and a backslash", R"('/opt/x y/h' a\ b %f)", {"/opt/x y/h", "a b", file, "/P", "/UPDATE"}},
      {"extra blanks", "  handler\t %f  ", {"handler", file, "/P", "/UPDATE"}},
      {"quote left open", "\"/opt/x/handler %f", {}},
      {"empty", "", {}},
      {"only field codes", "%f", {}},
  };
  for (const auto& c : cases) {
    const auto command = desktop_exec_command(c.exec, entry, file, extra);
    if (c.expected.empty()) {
      ASSERT_FALSE(command) << c.name;
      // All refusals share one message, so only the row name tells which line was refused.
      EXPECT_EQ(command.error().text(), "the default application's command line cannot be read") << c.name;
    } else {
      // The failure text is streamed only when the assertion fails, so error() is read only on a
      // wrongly refused line.
      ASSERT_TRUE(command) << c.name << ": " << command.error().text();
      EXPECT_EQ(*command, c.expected) << c.name;
    }
  }
  // An entry without an icon gives %i no words at all.
  EXPECT_EQ(*desktop_exec_command("handler %i %f", {}, file, {}), (Words{"handler", file}));
}

}  // namespace
}  // namespace kiv
