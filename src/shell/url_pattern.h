#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "shell/url.h"

namespace kiv {

// A URL pattern in the constructor-string form, such as "https://kiv.example/*":
// every URL component (protocol, username, password, hostname, port, pathname,
// search, hash) is a component pattern of fixed text, "*" wildcards and ":name"
// groups. Components the string leaves out after a given one match anything,
// except that a pattern naming a host matches only the default port unless it
// names a port.
class UrlPattern {
 public:
  // Answers the parse failure's text for a pattern that cannot be read.
  static std::expected<UrlPattern, std::string> parse(std::string_view pattern);

  bool matches(const Url& url) const;
  const std::string& text() const { return text_; }

  struct Part {
    enum Kind { kFixed, kWildcard, kSegment } kind;
    std::string text;  // for kFixed
  };
  using Component = std::vector<Part>;

 private:
  std::string text_;
  Component protocol_, username_, password_, hostname_, port_, pathname_, search_, hash_;
};

// Matches a label against a glob pattern: "*" any run of characters, "?" any one
// character, everything else itself.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace kiv
