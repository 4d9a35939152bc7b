/*
 * Builds the script text for the start of each main-window page. The embedded scripts are used as
 * they are, and the opening-screen script gets the configured host filled in as an escaped regular
 * expression. All of them are then joined into one start function by filling a placeholder line.
 */
#include "shell/page_scripts.h"

#include "shell/embedded.h"
#include "shell/variant.h"

namespace kiv {
namespace {

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The next search starts after the inserted text, so a replacement that itself holds `from` is
  // not replaced again.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The host as a regular expression that matches it literally.
std::string regex_literal(std::string_view host) {
  std::string out;
  for (char c : host) {
    // Every byte but an ASCII letter, digit or hyphen gets a backslash, so "a.b" becomes "a\.b".
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!plain && c != '-') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

std::vector<std::string> bridge_scripts() {
  using namespace embedded;
  return {
      std::string(text(bridge_js, bridge_js_size)),
      std::string(text(opener_js, opener_js_size)),
      std::string(text(dialog_js, dialog_js_size)),
  };
}

std::string splash_script(const Config& config) {
  using namespace embedded;
  return replace_all(std::string(text(splash_js, splash_js_size)), "@@KIV_WEB_HOST@@",
                     regex_literal(config.web_host));
}

std::vector<std::string> main_window_scripts(const Config& config) {
  std::vector<std::string> scripts = bridge_scripts();
  scripts.push_back(version_script(variant_of(config.product_name), config.version));
  scripts.push_back(splash_script(config));
  return scripts;
}

std::string main_window_start_script(const Config& config) {
  using namespace embedded;
  std::string parts;
  for (const std::string& script : main_window_scripts(config)) {
    // Each part ends with a newline, and the placeholder is replaced together with its own
    // newline, so each part stands on lines of its own.
    parts += script;
    parts += '\n';
  }
  return replace_all(std::string(text(start_js, start_js_size)), "// @@KIV_START_PARTS@@\n", parts);
}

}  // namespace kiv
