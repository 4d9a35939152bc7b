#include "pdffile/pdf_paths.h"

#include "common/utf8.h"
#include "platform/files.h"

namespace kiv {
namespace {

// The components the path parser sees: a leading "/" is the root, empty names
// (repeated or trailing separators) vanish, and "." counts only at the start.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  if (path.starts_with('/')) parts.emplace_back("/");
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    const auto end = slash == std::string_view::npos ? path.size() : slash;
    const std::string_view name = path.substr(start, end - start);
    if (!name.empty() && !(name == "." && !parts.empty())) parts.push_back(name);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

std::string join_to(const std::string& cwd, const std::string& arg) {
  if (arg.starts_with('/') || cwd.empty()) return arg;
  return cwd.ends_with('/') ? cwd + arg : cwd + "/" + arg;
}

std::vector<std::string> pdf_paths(const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<std::string> found;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string joined = join_to(cwd, utf8_lossy(args[i]));
    if (!is_pdf_file(joined)) continue;
    auto canonical = platform::canonical_path(joined);
    if (canonical) found.push_back(std::move(*canonical));
  }
  return found;
}

}  // namespace

bool same_path(std::string_view a, std::string_view b) { return components(a) == components(b); }

std::optional<std::string_view> file_name(std::string_view path) {
  const auto parts = components(path);
  if (parts.empty()) return std::nullopt;
  const std::string_view last = parts.back();
  if (last == "/" || last == "." || last == "..") return std::nullopt;
  return last;
}

bool is_pdf_file(const std::string& path) {
  // A path text with a NUL byte cannot reach the system intact.
  if (path.find('\0') != std::string::npos) return false;
  const auto name = file_name(path);
  if (!name) return false;
  const auto dot = name->rfind('.');
  // A name whose only dot is its first character has no extension.
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = name->substr(dot + 1);
  if (extension.size() != 3) return false;
  const char* pdf = "pdf";
  for (std::size_t i = 0; i < 3; ++i) {
    const char c = extension[i];
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    if (lower != pdf[i]) return false;
  }
  auto info = platform::path_info(path, /*follow=*/true);
  return info && info->is_regular;
}

std::vector<std::string> cli_pdf_paths(const std::vector<std::string>& args,
                                       const std::string& cwd) {
  return pdf_paths(args, cwd);
}

std::vector<std::string> forwarded_pdf_paths(const std::vector<std::string>& args,
                                             const std::string& cwd) {
  // Forwarded arguments arrive as text already; the lossy pass changes nothing
  // for them and keeps one rule for both roads.
  return pdf_paths(args, cwd);
}

}  // namespace kiv
