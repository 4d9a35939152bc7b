/*
 * Checks the three parts of the Debian-field code against fixed tables: parsing the text that
 * dpkg-deb writes, turning a semantic version into its Debian form, and deciding whether a
 * downloaded package is the announced update. Each row's name is streamed into every failed
 * expectation, so a failing row can be found.
 */
#include "update/deb_fields.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

TEST(DebFields, ReadsTheFieldsAsDpkgDebWritesThem) {
  // The indented lines are continuations of Description, so the one that reads like an
  // Architecture field must be passed over. The real Architecture value ends in blanks and a
  // carriage return, which the parser has to trim.
  const DebFields fields = deb_fields_parse(
      "Package: kiv-pdf\nVersion: 1.3.0~rc.1\nDescription: a program\n its long text\n"
      " Architecture: not a field\nArchitecture: amd64  \r\n");
  EXPECT_EQ(fields.package, "kiv-pdf");
  EXPECT_EQ(fields.version, "1.3.0~rc.1");
  EXPECT_EQ(fields.architecture, "amd64");
  // A text with none of the three fields leaves each of them empty rather than set to an empty
  // string.
  const DebFields none = deb_fields_parse("Maintainer: Quellin <kiv@example.com>");
  EXPECT_EQ(none.package, std::nullopt);
  EXPECT_EQ(none.version, std::nullopt);
  EXPECT_EQ(none.architecture, std::nullopt);
}

TEST(DebFields, SemanticVersionsInDebianForm) {
  // Only the first hyphen becomes "~". In "1.3.0-rc-2" the later hyphen stays as part of the
  // pre-release, and in "1.3.0-beta+exp-1" the hyphen after "+" stays as part of the build
  // metadata.
  const std::pair<const char*, const char*> cases[] = {
      {"1.3.0", "1.3.0"},
      {"1.3.0-rc.1", "1.3.0~rc.1"},
      {"1.3.0-rc-2", "1.3.0~rc-2"},
      {"1.3.0+build.5", "1.3.0+build.5"},
      {"1.3.0-beta+exp-1", "1.3.0~beta+exp-1"},
  };
  for (const auto& [semantic, debian] : cases) {
    EXPECT_EQ(debian_version(semantic), debian) << semantic;
  }
}

TEST(DebFields, OnlyThisProgramsPackageAtTheAnnouncedVersionForThisComputer) {
  const std::string refused = ", so it was not installed.";
  struct Case {
    const char* name;
    DebFields fields;
    std::string announced;
    std::string failure;  // empty: accepted
  } cases[] = {
      {"the update", {"kiv-pdf", "1.3.0", "amd64"}, "1.3.0", ""},
      {"for every architecture", {"kiv-pdf", "1.3.0", "all"}, "1.3.0", ""},
      {"a pre-release", {"kiv-pdf", "1.3.0~rc.1", "amd64"}, "1.3.0-rc.1", ""},
      {"another package",
       {"kiv-velmar", "1.3.0", "amd64"},
       "1.3.0",
       "The downloaded package is kiv-velmar, not kiv-pdf" + refused},
      {"the running version",
       {"kiv-pdf", "1.2.2", "amd64"},
       "1.3.0",
       "The downloaded package is version 1.2.2, not the announced 1.3.0" + refused},
      {"a pre-release in semantic form",
       {"kiv-pdf", "1.3.0-rc.1", "amd64"},
       "1.3.0-rc.1",
       "The downloaded package is version 1.3.0-rc.1, not the announced 1.3.0~rc.1" + refused},
      {"a Debian revision",
       {"kiv-pdf", "1.3.0-1", "amd64"},
       "1.3.0",
       "The downloaded package is version 1.3.0-1, not the announced 1.3.0" + refused},
      {"another architecture",
       {"kiv-pdf", "1.3.0", "arm64"},
       "1.3.0",
       "The downloaded package is built for arm64, not for this computer's amd64" + refused},
      {"no name",
       {std::nullopt, "1.3.0", "amd64"},
       "1.3.0",
       "The downloaded package has no Package field" + refused},
      {"no version",
       {"kiv-pdf", std::nullopt, "amd64"},
       "1.3.0",
       "The downloaded package has no Version field" + refused},
      {"no architecture",
       {"kiv-pdf", "1.3.0", std::nullopt},
       "1.3.0",
       "The downloaded package has no Architecture field" + refused},
  };
  // The Version field must equal the Debian form of the announced version exactly, so the
  // semantic-form pre-release and the "-1" Debian revision are both refused although they name the
  // same release.
  for (const auto& c : cases) {
    const auto checked = deb_fields_check(c.fields, "kiv-pdf", c.announced, "amd64");
    if (c.failure.empty()) {
      // The streamed text is only built when the expectation fails, so error() is read only on a
      // row that was wrongly refused.
      EXPECT_TRUE(checked) << c.name << ": " << checked.error().text();
    } else {
      ASSERT_FALSE(checked) << c.name;
      EXPECT_EQ(checked.error().text(), c.failure) << c.name;
    }
  }
}

}  // namespace
}  // namespace kiv
