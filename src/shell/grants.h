#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "shell/url.h"
#include "shell/url_pattern.h"

namespace kiv {

// The program's own URI schemes. Pages under them with the host "localhost"
// (the local page and the bridge's endpoint) form the local origin class, to
// which nothing is granted.
inline constexpr std::string_view kLocalScheme = "kiv";
inline constexpr std::string_view kIpcScheme = "ipc";
inline constexpr std::string_view kLocalHost = "localhost";

// One permission of the program's set: "allow-kiv-pdf-write" allows exactly
// kiv_pdf_write, "deny-kiv-pdf-write" denies exactly it.
struct Permission {
  std::string id;
  std::string command;
  bool allow = true;
};

// The program's 32 permissions, in the order of their names.
std::vector<Permission> permission_set();

// One way a command may be granted: a page URL pattern and label patterns for
// the calling window and web view.
struct GrantEntry {
  UrlPattern page;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
};

// Command name to the entries that may grant it, tried in order.
using GrantTable = std::map<std::string, std::vector<GrantEntry>, std::less<>>;

// The table for the window "main" and the pages of the web host (its port
// included when the build names one) and of its "www." host.
GrantTable grant_table_build(std::string_view web_host, std::optional<std::uint16_t> web_port);

enum class OriginClass { kLocal, kRemote };

// Local for the program's own schemes on "localhost", remote for every other URL.
OriginClass origin_class(const Url& page);

// True when an entry for the command matches the page and the labels. A local
// page and a name the table lacks are never granted.
bool grant_check(const GrantTable& table, std::string_view command, const Url& page,
                 std::string_view window_label, std::string_view webview_label);

}  // namespace kiv
