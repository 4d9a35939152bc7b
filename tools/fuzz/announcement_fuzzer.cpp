// libFuzzer target for the update server's announcement. The first byte
// chooses what the rest is: the whole reply, or the release date of an
// otherwise valid announcement. A date is taken exactly when it matches the
// RFC 3339 pattern below; an announcement that is taken names a newer
// version, and its address and signature are texts of the reply.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>

#include "common/json.h"
#include "update/update_client.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

constexpr const char* kBadDate = "the release date is not an RFC 3339 date";

bool rfc3339(const std::string& date) {
  static const std::regex pattern(
      R"([0-9]{4}-[0-9]{2}-[0-9]{2}[Tt ][0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]+)?([Zz]|[+-][0-9]{2}:[0-9]{2}))");
  return std::regex_match(date, pattern);
}

std::shared_ptr<const kiv::UpdateClient> client() {
  static const auto made = [] {
    auto c = std::make_shared<kiv::UpdateClient>();
    c->settings.installer_kind = "deb";
    c->running = *kiv::semver_parse("1.2.2");
    return std::shared_ptr<const kiv::UpdateClient>(c);
  }();
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    // The date alone, in an announcement that is otherwise taken.
    const kiv::Json body = {
        {"version", "1.3.0"}, {"pub_date", rest}, {"url", "u"}, {"signature", "s"}};
    std::string text;
    try {
      text = body.dump();
    } catch (const kiv::Json::exception&) {
      return 0;  // not UTF-8: no server sends it as JSON text
    }
    const auto release = kiv::announcement_release(text, client());
    check(release.has_value() == rfc3339(rest));
    if (!release) check(release.error().text() == kBadDate);
    return 0;
  }
  const auto release = kiv::announcement_release(rest, client());
  const kiv::Json json = kiv::Json::parse(rest, nullptr, false);
  if (release && *release) {
    const kiv::UpdateRelease& r = **release;
    check(kiv::semver_compare(*kiv::semver_parse(r.version), client()->running) > 0);
    check(r.current_version == "1.2.2");
    // The address and signature of one entry, the top level's or that of one
    // of the two platform keys this client asks for.
    bool from_entry = false;
    const auto entry_is = [&](const kiv::Json& entry) {
      from_entry =
          from_entry || (entry.is_object() && entry.value("url", kiv::Json()) == r.download_url &&
                         entry.value("signature", kiv::Json()) == r.signature);
    };
    if (json.contains("platforms")) {
      const std::string key = std::string("linux-") + kiv::kUpdateArch;
      for (const std::string& k : {key + "-deb", key}) {
        if (json["platforms"].contains(k)) entry_is(json["platforms"][k]);
      }
    } else {
      entry_is(json);
    }
    check(from_entry);
  }
  // Whatever comes after the date's check, the date passed it.
  if (json.is_object() && json.contains("pub_date") && json["pub_date"].is_string()) {
    const bool dated = !release && release.error().text() == kBadDate;
    const bool past_date = release || dated ||
                           release.error().text().starts_with("the release has") ||
                           release.error().text() == "the release platforms are not an object";
    if (past_date) check(dated != rfc3339(json["pub_date"].get<std::string>()));
  }
  return 0;
}
