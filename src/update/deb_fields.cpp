#include "update/deb_fields.h"

#include <algorithm>

namespace kiv {
namespace {

constexpr const char* kNotInstalled = ", so it was not installed.";

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

DebFields deb_fields_parse(std::string_view text) {
  DebFields fields;
  while (!text.empty()) {
    const auto end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    const auto colon = line.find(':');
    // Continuation lines begin with a blank; field names never hold one.
    if (colon == std::string_view::npos || line.empty() || line.front() == ' ' ||
        line.front() == '\t') {
      continue;
    }
    const std::string_view name = line.substr(0, colon);
    const std::string value(trimmed(line.substr(colon + 1)));
    if (name == "Package") fields.package = value;
    if (name == "Version") fields.version = value;
    if (name == "Architecture") fields.architecture = value;
  }
  return fields;
}

std::string debian_version(const std::string& semantic_version) {
  const auto build = semantic_version.find('+');
  std::string version = semantic_version.substr(0, build);
  if (const auto dash = version.find('-'); dash != std::string::npos) version[dash] = '~';
  if (build != std::string::npos) version += semantic_version.substr(build);
  return version;
}

Result<void> deb_fields_check(const DebFields& fields, const std::string& package,
                              const std::string& announced_version,
                              const std::string& architecture) {
  const auto missing = [](const char* field) {
    return fail(std::string("The downloaded package has no ") + field + " field" + kNotInstalled);
  };
  if (!fields.package) return missing("Package");
  if (*fields.package != package) {
    return fail("The downloaded package is " + *fields.package + ", not " + package +
                kNotInstalled);
  }
  if (!fields.version) return missing("Version");
  const std::string expected = debian_version(announced_version);
  if (*fields.version != expected) {
    return fail("The downloaded package is version " + *fields.version + ", not the announced " +
                expected + kNotInstalled);
  }
  if (!fields.architecture) return missing("Architecture");
  if (*fields.architecture != architecture && *fields.architecture != "all") {
    return fail("The downloaded package is built for " + *fields.architecture +
                ", not for this computer's " + architecture + kNotInstalled);
  }
  return {};
}

}  // namespace kiv
