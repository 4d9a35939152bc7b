/*
 * Checks the NSIS and MSI command lines for each mode, and checks that MSI relaunch arguments
 * survive a round trip. msi_property_value undoes msiexec's property quoting. windows_split then
 * splits the result the way a Windows program splits its command line. That split must give back
 * exactly the arguments passed in. Both helpers re-create the reading side inside the test, so a
 * quoting mistake in the writer shows up as changed arguments rather than being undone by the same
 * code.
 */
#include "update/installer_command.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

using Args = std::vector<std::string>;

TEST(InstallerCommand, NsisCommandLines) {
  // The path is dropped from the relaunch arguments; the argument with a blank passes through as
  // one list element, because NSIS gets a list and not a joined line.
  const Args program = {"/opt/kiv/kiv-pdf", "--flag", "/home/a b/plan.pdf"};
  struct Case {
    const char* mode;
    Args expected;
  } cases[] = {
      {"passive", {"/P", "/UPDATE", "/R", "/ARGS", "--flag", "/home/a b/plan.pdf"}},
      {"quiet", {"/S", "/UPDATE", "/R", "/ARGS", "--flag", "/home/a b/plan.pdf"}},
      {"basicUi", {"/UPDATE", "/ARGS", "--flag", "/home/a b/plan.pdf"}},
  };
  for (const auto& c : cases) {
    const auto start = nsis_installer_start("/tmp/x/KIV PDF-1.3.0-installer.exe", c.mode, program);
    EXPECT_EQ(start.file, "/tmp/x/KIV PDF-1.3.0-installer.exe") << c.mode;
    EXPECT_EQ(start.args, c.expected) << c.mode;
  }
  // With no program arguments at all, "/ARGS" is still added and nothing follows it.
  EXPECT_EQ(nsis_installer_start("i.exe", "passive", {}).args, (Args{"/P", "/UPDATE", "/R", "/ARGS"}));
}

TEST(InstallerCommand, MsiCommandLines) {
  const Args program = {"/opt/kiv/kiv-pdf", "a.pdf"};
  struct Case {
    const char* mode;
    std::optional<std::string> root;
    std::string file;
    const char* mode_switch;
  } cases[] = {
      {"passive", std::nullopt, "msiexec.exe", "/passive"},
      {"quiet", std::string("/win"), "/win/System32/msiexec.exe", "/quiet"},
      {"basicUi", std::nullopt, "msiexec.exe", "/qb+"},
  };
  for (const auto& c : cases) {
    const auto start = msi_installer_start("/tmp/x/p.msi", c.mode, program, c.root);
    EXPECT_EQ(start.file, c.file) << c.mode;
    // Only "a.pdf" remains after the path is dropped, and it needs no quoting, so the property
    // holds it bare.
    EXPECT_EQ(start.args, (Args{"/i", "/tmp/x/p.msi", c.mode_switch, "/promptrestart",
                                "AUTOLAUNCHAPP=True", "LAUNCHAPPARGS=\"a.pdf\""}))
        << c.mode;
  }
}

// The way msiexec reads PROPERTY="value": the outer quotes go, "" is one ".
std::string msi_property_value(const std::string& argument) {
  const std::string prefix = "LAUNCHAPPARGS=\"";
  EXPECT_TRUE(argument.starts_with(prefix) && argument.ends_with("\"")) << argument;
  // The prefix and the final quote are stripped before undoubling, so only the value's inner
  // quotes are examined.
  const std::string inner = argument.substr(prefix.size(), argument.size() - prefix.size() - 1);
  std::string value;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] == '"') {
      // Every quote inside must be the first of a pair; a lone one fails, and the pair adds a
      // single quote.
      EXPECT_TRUE(i + 1 < inner.size() && inner[i + 1] == '"') << "lone quote in " << argument;
      ++i;
    }
    value += inner[i];
  }
  return value;
}

// The way a Windows program splits its command line into arguments.
Args windows_split(const std::string& line) {
  Args args;
  std::size_t i = 0;
  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // Trailing blanks end the split without adding an empty argument.
    if (i >= line.size()) return args;
    std::string arg;
    bool quoted = false;
    for (; i < line.size(); ++i) {
      const char c = line[i];
      if (!quoted && (c == ' ' || c == '\t')) break;
      if (c == '\\') {
        std::size_t n = 0;
        while (i < line.size() && line[i] == '\\') ++n, ++i;
        if (i < line.size() && line[i] == '"') {
          arg.append(n / 2, '\\');
          if (n % 2 == 1) {
            // An odd count leaves one backslash escaping the quote: \\\" gives one backslash and a
            // literal quote, and the loop moves past that quote.
            arg += '"';
            continue;
          }
        } else {
          arg.append(n, '\\');
        }
        // Stepping back one place lets the loop's increment land on the character after the run,
        // so a following quote is read normally: \\" gives one backslash and then a quote toggle.
        --i;
        continue;
      }
      if (c == '"') {
        // Inside quotes, "" gives one literal quote and the argument stays quoted.
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';
          ++i;
        } else {
          quoted = !quoted;
        }
        continue;
      }
      arg += c;
    }
    // A quoted empty argument ("") still adds an empty string, which the {""} case relies on.
    args.push_back(arg);
  }
}

TEST(InstallerCommand, MsiRelaunchArgumentsSurviveUnchanged) {
  struct Case {
    Args args;
    std::string property;  // empty: only the round trip is checked
  } cases[] = {
      {{}, "LAUNCHAPPARGS=\"\""},
      {{"plan.pdf"}, "LAUNCHAPPARGS=\"plan.pdf\""},
      {{"a b.pdf", "--x"}, "LAUNCHAPPARGS=\"\"\"a b.pdf\"\" --x\""},
      {{""}, "LAUNCHAPPARGS=\"\"\"\"\"\""},
      {{"say \"hi\""}, ""},
      {{"C:\\dir with space\\"}, ""},
      {{"C:\\plain\\path\\"}, "LAUNCHAPPARGS=\"C:\\plain\\path\\\""},
      {{"a\\\\\"b", "\\\"", "\\\\"}, ""},
      {{"--name=Kai Müller", "tab\there", "ä€😀"}, ""},
      {{"\"", "\"\"", "x\"", " "}, ""},
  };
  for (const auto& c : cases) {
    const std::string property = msi_launch_args_property(c.args);
    if (!c.property.empty()) {
      EXPECT_EQ(property, c.property);
    }
    // Every case checks the round trip, including those whose exact property text is left open.
    EXPECT_EQ(windows_split(msi_property_value(property)), c.args) << property;
  }
}

}  // namespace
}  // namespace kiv
