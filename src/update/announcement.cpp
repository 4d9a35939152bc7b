#include <cctype>

#include "common/json.h"
#include "update/update_client.h"

namespace kiv {
namespace {

bool digits(std::string_view s, std::size_t at, std::size_t count) {
  if (at + count > s.size()) return false;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

// The byte at `i`, or 0 past the end: a date may stop anywhere.
char byte_at(std::string_view s, std::size_t i) { return i < s.size() ? s[i] : '\0'; }

// "2025-01-31T12:00:00Z", with optional fractional seconds and a numeric
// offset in place of "Z".
bool rfc3339(std::string_view s) {
  if (!digits(s, 0, 4) || byte_at(s, 4) != '-' || !digits(s, 5, 2) || byte_at(s, 7) != '-' ||
      !digits(s, 8, 2)) {
    return false;
  }
  const char separator = byte_at(s, 10);
  if (separator != 'T' && separator != 't' && separator != ' ') return false;
  if (!digits(s, 11, 2) || byte_at(s, 13) != ':' || !digits(s, 14, 2) || byte_at(s, 16) != ':' ||
      !digits(s, 17, 2)) {
    return false;
  }
  std::size_t at = 19;
  if (at < s.size() && s[at] == '.') {
    const std::size_t start = ++at;
    while (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at]))) ++at;
    if (at == start) return false;
  }
  const std::string_view zone = s.substr(at);
  if (zone == "Z" || zone == "z") return true;
  return zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digits(zone, 1, 2) &&
         zone[3] == ':' && digits(zone, 4, 2);
}

struct Announcement {
  Semver version;
  Json platforms;  // null when the announcement has none
  Json url;
  Json signature;
};

Result<Announcement> announcement_parse(const std::string& body) {
  Json json = Json::parse(body, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return fail("the release JSON is not an object");
  const auto version = json.find("version");
  if (version == json.end() || !version->is_string()) return fail("the release JSON has no version");
  std::string text = version->get<std::string>();
  // Servers often write versions as tags; the normalised form drops the "v".
  if (text.starts_with('v')) text.erase(0, 1);
  auto parsed = semver_parse(text);
  if (!parsed) return fail("the release version is not a semantic version");
  for (const char* field : {"notes", "pub_date"}) {
    const auto it = json.find(field);
    if (it != json.end() && !it->is_null() && !it->is_string()) {
      return fail(std::string("the release field ") + field + " is not text");
    }
  }
  const auto date = json.find("pub_date");
  if (date != json.end() && date->is_string() && !rfc3339(date->get<std::string>())) {
    return fail("the release date is not an RFC 3339 date");
  }
  Announcement out{std::move(*parsed), nullptr, nullptr, nullptr};
  if (const auto it = json.find("platforms"); it != json.end()) {
    if (!it->is_object()) return fail("the release platforms are not an object");
    out.platforms = *it;
  } else {
    out.url = json.value("url", Json());
    out.signature = json.value("signature", Json());
  }
  return out;
}

bool usable_entry(const Json& entry) {
  return entry.is_object() && entry.contains("url") && entry["url"].is_string() &&
         entry.contains("signature") && entry["signature"].is_string();
}

}  // namespace

Result<std::optional<UpdateRelease>> announcement_release(
    const std::string& body, const std::shared_ptr<const UpdateClient>& client) {
  auto announcement = announcement_parse(body);
  if (!announcement) return std::unexpected(announcement.error());
  if (semver_compare(announcement->version, client->running) <= 0) return std::nullopt;

  const UpdateSettings& s = client->settings;
  UpdateRelease release{announcement->version.text(), client->running.text(), "", "", client};
  if (!announcement->platforms.is_null()) {
    std::vector<std::string> keys;
    if (s.installer_kind) keys.push_back(s.target + "-" + s.arch + "-" + *s.installer_kind);
    keys.push_back(s.target + "-" + s.arch);
    const Json* found = nullptr;
    for (const auto& key : keys) {
      const auto it = announcement->platforms.find(key);
      if (it != announcement->platforms.end() && usable_entry(*it)) {
        found = &*it;
        break;
      }
    }
    if (found == nullptr) {
      return fail("the release has no package for " + keys.back());
    }
    release.download_url = found->at("url").get<std::string>();
    release.signature = found->at("signature").get<std::string>();
  } else {
    if (!announcement->url.is_string()) return fail("the release has no url");
    if (!announcement->signature.is_string()) return fail("the release has no signature");
    release.download_url = announcement->url.get<std::string>();
    release.signature = announcement->signature.get<std::string>();
  }
  return release;
}

}  // namespace kiv
