#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/command_error.h"

namespace kiv {

// The control fields of a Debian package that decide whether it is the
// update that was announced. A field the package lacks is none.
struct DebFields {
  std::optional<std::string> package;
  std::optional<std::string> version;
  std::optional<std::string> architecture;
};

// Reads the fields from "Name: value" lines as `dpkg-deb --field` writes
// them; other fields and continuation lines are passed over.
DebFields deb_fields_parse(std::string_view text);

// A semantic version as a Debian version: a pre-release follows "~", which
// Debian orders before the release as semantic versions do ("1.3.0-rc.1"
// is "1.3.0~rc.1"); build metadata stays after "+".
std::string debian_version(const std::string& semantic_version);

// Refuses a package that is not `package` at the announced version (a
// semantic version) built for `architecture` or for all. The text says what
// the package is instead.
Result<void> deb_fields_check(const DebFields& fields, const std::string& package,
                              const std::string& announced_version,
                              const std::string& architecture);

}  // namespace kiv
