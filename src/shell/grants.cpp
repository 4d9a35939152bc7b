#include "shell/grants.h"

#include <algorithm>
#include <array>

namespace kiv {
namespace {

// The commands the pages may be granted, in the order of their names.
constexpr std::array<std::string_view, 16> kGrantedCommands = {
    "kiv_ai",         "kiv_ai_add",    "kiv_ai_ready",   "kiv_delete",
    "kiv_folder",     "kiv_ifc_split", "kiv_list",       "kiv_pdf_count",
    "kiv_pdf_opened", "kiv_pdf_read",  "kiv_pdf_recent", "kiv_pdf_reopen",
    "kiv_pdf_write",  "kiv_read",      "kiv_show",       "kiv_write",
};

std::string permission_suffix(std::string_view command) {
  std::string out(command);
  for (char& c : out) {
    if (c == '_') c = '-';
  }
  return out;
}

}  // namespace

std::vector<Permission> permission_set() {
  std::vector<Permission> set;
  for (bool allow : {true, false}) {
    for (std::string_view command : kGrantedCommands) {
      set.push_back({std::string(allow ? "allow-" : "deny-") + permission_suffix(command),
                     std::string(command), allow});
    }
  }
  std::sort(set.begin(), set.end(),
            [](const Permission& a, const Permission& b) { return a.id < b.id; });
  return set;
}

GrantTable grant_table_build(std::string_view web_host, std::optional<std::uint16_t> web_port) {
  const std::string port = web_port ? ":" + std::to_string(*web_port) : "";
  std::vector<GrantEntry> entries;
  for (const std::string prefix : {"", "www."}) {
    // The host comes from the build configuration; its characters are taken
    // literally, never as pattern syntax.
    std::string host;
    for (char c : prefix + std::string(web_host)) {
      if (c == '*' || c == ':' || c == '\\' || c == '(' || c == ')' || c == '{' || c == '}' ||
          c == '+' || c == '?') {
        host += '\\';
      }
      host += c;
    }
    auto page = UrlPattern::parse("https://" + host + port + "/*");
    // The inputs are fixed at build time and escaped above, so parsing cannot
    // fail; a failure leaves the table without the entry and grants less.
    if (page) entries.push_back({*page, {"main"}, {}});
  }
  GrantTable table;
  for (std::string_view command : kGrantedCommands) table.emplace(command, entries);
  return table;
}

OriginClass origin_class(const Url& page) {
  if ((page.scheme == kLocalScheme || page.scheme == kIpcScheme) && page.host == kLocalHost) {
    return OriginClass::kLocal;
  }
  return OriginClass::kRemote;
}

bool grant_check(const GrantTable& table, std::string_view command, const Url& page,
                 std::string_view window_label, std::string_view webview_label) {
  // The program grants nothing to its own local pages.
  if (origin_class(page) == OriginClass::kLocal) return false;
  const auto found = table.find(command);
  if (found == table.end()) return false;
  for (const GrantEntry& entry : found->second) {
    if (!entry.page.matches(page)) continue;
    for (const auto& pattern : entry.windows) {
      if (glob_match(pattern, window_label)) return true;
    }
    for (const auto& pattern : entry.webviews) {
      if (glob_match(pattern, webview_label)) return true;
    }
  }
  return false;
}

}  // namespace kiv
