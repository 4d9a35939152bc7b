#include "shell/url_pattern.h"

#include <optional>

namespace kiv {
namespace {

using Component = UrlPattern::Component;
using Part = UrlPattern::Part;
using Fail = std::unexpected<std::string>;

bool name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$';
}

// Reads one component's pattern text: fixed text, "*" and ":name", with "\"
// escaping the next character. Groups, regular expressions and modifiers are
// not part of what this program needs and are refused.
std::expected<Component, std::string> compile(std::string_view text, bool lower_case) {
  Component parts;
  auto fixed = [&](char c) {
    if (lower_case && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (parts.empty() || parts.back().kind != Part::kFixed) parts.push_back({Part::kFixed, ""});
    parts.back().text += c;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      if (i + 1 >= text.size()) return Fail("pattern ends in an escape");
      fixed(text[++i]);
    } else if (c == '*') {
      parts.push_back({Part::kWildcard, ""});
    } else if (c == ':') {
      if (i + 1 >= text.size() || !name_start(text[i + 1])) {
        return Fail("pattern group without a name");
      }
      std::size_t end = i + 1;
      while (end < text.size() && name_char(text[end])) ++end;
      parts.push_back({Part::kSegment, ""});
      i = end - 1;
    } else if (c == '(' || c == ')' || c == '{' || c == '}' || c == '+' || c == '?') {
      return Fail("unsupported pattern syntax at \"" + std::string(1, c) + "\"");
    } else {
      fixed(c);
    }
  }
  return parts;
}

Component any() { return {{Part::kWildcard, ""}}; }
Component exactly(std::string text) {
  if (text.empty()) return {};
  return {{Part::kFixed, std::move(text)}};
}

bool match_from(const Component& parts, std::size_t index, std::string_view text, char separator) {
  if (index == parts.size()) return text.empty();
  const Part& part = parts[index];
  switch (part.kind) {
    case Part::kFixed:
      return text.starts_with(part.text) &&
             match_from(parts, index + 1, text.substr(part.text.size()), separator);
    case Part::kWildcard:
      for (std::size_t take = text.size() + 1; take-- > 0;) {
        if (match_from(parts, index + 1, text.substr(take), separator)) return true;
      }
      return false;
    case Part::kSegment: {
      std::size_t limit = 0;
      while (limit < text.size() && text[limit] != separator) ++limit;
      for (std::size_t take = limit; take >= 1; --take) {
        if (match_from(parts, index + 1, text.substr(take), separator)) return true;
      }
      return false;
    }
  }
  return false;
}

bool match(const Component& parts, std::string_view text, char separator = '\0') {
  return match_from(parts, 0, text, separator);
}

}  // namespace

std::expected<UrlPattern, std::string> UrlPattern::parse(std::string_view input) {
  UrlPattern pattern;
  pattern.text_ = std::string(input);
  std::string_view rest = input;

  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos || colon == 0) return Fail("pattern without a protocol");
  auto protocol = compile(rest.substr(0, colon), true);
  if (!protocol) return Fail(protocol.error());
  pattern.protocol_ = *protocol;
  rest.remove_prefix(colon + 1);

  // Hash and search are read off the end; what is left is authority and path.
  std::optional<std::string_view> hash, search, pathname;
  if (auto at = rest.find('#'); at != std::string_view::npos) {
    hash = rest.substr(at + 1);
    rest = rest.substr(0, at);
  }
  if (auto at = rest.find('?'); at != std::string_view::npos) {
    search = rest.substr(at + 1);
    rest = rest.substr(0, at);
  }
  const bool authority = rest.starts_with("//");
  if (authority) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    std::string_view host_port = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    pattern.username_ = any();
    pattern.password_ = any();
    if (auto at = host_port.rfind('@'); at != std::string_view::npos) {
      std::string_view userinfo = host_port.substr(0, at);
      host_port.remove_prefix(at + 1);
      auto split = userinfo.find(':');
      auto user = compile(userinfo.substr(0, split), false);
      if (!user) return Fail(user.error());
      pattern.username_ = *user;
      if (split != std::string_view::npos) {
        auto pass = compile(userinfo.substr(split + 1), false);
        if (!pass) return Fail(pass.error());
        pattern.password_ = *pass;
      }
    }
    // The port begins at a ":" outside brackets that does not open a named group.
    std::string_view host_text = host_port;
    std::string_view port_text;
    bool in_brackets = false;
    for (std::size_t i = 0; i < host_port.size(); ++i) {
      const char c = host_port[i];
      if (c == '\\') {
        ++i;
      } else if (c == '[') {
        in_brackets = true;
      } else if (c == ']') {
        in_brackets = false;
      } else if (c == ':' && !in_brackets &&
                 (i + 1 >= host_port.size() || !name_start(host_port[i + 1]))) {
        host_text = host_port.substr(0, i);
        port_text = host_port.substr(i + 1);
        break;
      }
    }
    auto host = compile(host_text, true);
    if (!host) return Fail(host.error());
    auto port = compile(port_text, false);
    if (!port) return Fail(port.error());
    pattern.hostname_ = *host;
    // A host without a port names the scheme's default port.
    pattern.port_ = *port;
    if (!rest.empty()) pathname = rest;
  } else {
    pattern.username_ = any();
    pattern.password_ = any();
    pattern.hostname_ = any();
    pattern.port_ = any();
    if (!rest.empty()) pathname = rest;
  }

  // A component left out before a given one is empty; after the last given
  // one it matches anything.
  if (pathname) {
    auto path = compile(*pathname, false);
    if (!path) return Fail(path.error());
    pattern.pathname_ = *path;
  } else if (search || hash) {
    pattern.pathname_ = exactly(authority ? "/" : "");
  } else {
    pattern.pathname_ = any();
  }
  if (search) {
    auto s = compile(*search, false);
    if (!s) return Fail(s.error());
    pattern.search_ = *s;
  } else {
    pattern.search_ = hash ? Component{} : any();
  }
  if (hash) {
    auto h = compile(*hash, false);
    if (!h) return Fail(h.error());
    pattern.hash_ = *h;
  } else {
    pattern.hash_ = any();
  }
  return pattern;
}

bool UrlPattern::matches(const Url& url) const {
  const std::string port = url.port ? std::to_string(*url.port) : "";
  return match(protocol_, url.scheme) && match(username_, url.username) &&
         match(password_, url.password) && match(hostname_, url.host, '.') && match(port_, port) &&
         match(pathname_, url.path, '/') && match(search_, url.query.value_or("")) &&
         match(hash_, url.fragment.value_or(""));
}

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matching with one back-up point for the last "*" seen.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace kiv
