/*
 * Confines page-given paths to one folder, KIV below the documents folder or else the home folder.
 * safe_rel_path checks the text alone: backslashes become slashes, and only plain names are kept,
 * joined by single slashes. documents_root finds or makes the root on each call and answers it in
 * canonical form. resolve_in_root chains the two: it joins the cleaned path to the root, may make
 * the parent folder, canonicalizes that parent and requires it to lie below the root, and refuses
 * a final symbolic link.
 */
#include "pdffile/documents_root.h"

#include <array>
#include <vector>

#include "common/utf8.h"
#include "platform/files.h"
#include "platform/known_folders.h"

namespace kiv {
namespace {

// Limits in bytes, not characters: the whole text, each name, and the count of names after empty
// and "." parts are dropped.
constexpr std::size_t kMaxPathBytes = 400;
constexpr std::size_t kMaxNameBytes = 160;
constexpr std::size_t kMaxComponents = 6;

// Reserved device names; only these eleven are refused.
constexpr std::array<std::string_view, 11> kDeviceNames = {
    "CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3", "COM4", "LPT1", "LPT2", "LPT3"};

bool has_control_character(std::string_view name) {
  // Names may carry ill-formed UTF-8; decode what is well-formed and look at
  // each code point. U+0080 to U+009F are the two-byte sequences C2 80 to C2 9F.
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    if (byte == 0xC2 && i + 1 < name.size()) {
      const auto next = static_cast<unsigned char>(name[i + 1]);
      // For example "a\xc2\x85b" is refused, while "a\xc2\xa0b" (U+00A0) passes.
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

bool is_device_name(std::string_view name) {
  // Only the part before the first dot counts, upper-cased in ASCII, so "nul.tar.gz" matches NUL
  // while " con" and "CONIN$" do not.
  std::string stem(name.substr(0, name.find('.')));
  for (char& c : stem) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  for (std::string_view device : kDeviceNames) {
    if (stem == device) return true;
  }
  return false;
}

bool is_normal_name(std::string_view name) {
  if (name.size() > kMaxNameBytes) return false;
  if (has_control_character(name)) return false;
  if (name.find_first_of("<>:|?*\"") != std::string_view::npos) return false;
  // name is never empty here, because the caller skips empty components. A leading dot refuses
  // ".gitignore", and a trailing dot or space refuses "a." and "a "; a leading space is allowed.
  if (name.front() == '.' || name.back() == '.' || name.back() == ' ') return false;
  return !is_device_name(name);
}

// A drive prefix such as "C:" at the very start.
bool has_drive_prefix(std::string_view text) {
  // "C:a" and "C:/a" count, whatever follows the colon.
  return text.size() >= 2 && text[1] == ':' &&
         ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
}

std::string parent_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  // The path always holds the slash that joins it to the root; a slash at position 0 means the
  // parent is "/" itself.
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

bool path_inside(std::string_view path, std::string_view root) {
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  // A prefix match alone would let "/a/bc" pass for root "/a/b", so the next byte must be a slash,
  // or the lengths must be equal.
  if (path.substr(0, root.size()) != root) return false;
  return path.size() == root.size() || root == "/" || path[root.size()] == '/';
}

Result<std::string> documents_root(const App& app) {
  // A documents folder the settings name but that does not exist falls back to home and is not
  // created.
  const auto documents = platform::present_folder(app.folders.documents);
  const auto& base = documents ? documents : app.folders.home;
  if (!base) return fail(kNoDocumentsFolder);
  const std::string root = *base + "/KIV";
  if (auto made = platform::make_dirs(root); !made) return fail_os(made.error());
  // Canonical form resolves links, so path_inside can compare it with the canonical parents found
  // later.
  auto canonical = platform::canonical_path(root);
  if (!canonical) return fail_os(canonical.error());
  return std::move(*canonical);
}

Result<std::string> safe_rel_path(std::string_view text) {
  std::string path(text);
  for (char& c : path) {
    // Converting first means "\a" becomes "/a" and is refused like an absolute path, and
    // "//server/share" fails the same check.
    if (c == '\\') c = '/';
  }
  // The length is measured before empty parts collapse, so trailing "//" count toward the 400
  // bytes.
  if (path.empty() || path.size() > kMaxPathBytes) return fail(kBadPath);
  // Prefixes the path parser reads as a root, a drive or a share.
  if (path.front() == '/' || has_drive_prefix(path)) return fail(kBadPath);

  std::vector<std::string_view> names;
  std::string_view rest(path);
  bool first = true;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view component = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    // Repeated or trailing slashes leave empty parts, which are dropped: "a//b/" becomes "a/b".
    if (component.empty()) {
      first = false;
      continue;
    }
    if (component == ".") {
      // A leading "." is a component of its own (the current folder), which the rule refuses.
      if (first) return fail(kBadPath);
      continue;
    }
    first = false;
    // ".." is refused anywhere, even when it would stay inside, as in "a/../b".
    if (component == ".." || !is_normal_name(component)) return fail(kBadPath);
    names.push_back(component);
  }
  // Counted after dropping: "1/2/3/4/5/6/" is six names and passes, while seven fail.
  if (names.empty() || names.size() > kMaxComponents) return fail(kBadPath);

  std::string joined;
  for (std::string_view name : names) {
    if (!joined.empty()) joined += '/';
    joined += name;
  }
  return joined;
}

Result<std::string> resolve_in_root(const App& app, std::string_view text, bool create) {
  auto root = documents_root(app);
  if (!root) return root;
  auto rel = safe_rel_path(text);
  if (!rel) return rel;
  std::string full = *root + "/" + *rel;
  const std::string parent = parent_of(full);
  if (create) {
    // Only the folder is made; the target itself is never created here.
    if (auto made = platform::make_dirs(parent); !made) return fail_os(made.error());
  }
  auto canonical_parent = platform::canonical_path(parent);
  // A parent that cannot be canonicalized, typically a missing folder, is reported as "not found"
  // whatever the system's reason.
  if (!canonical_parent) return fail(kNotFound);
  // A folder link inside the root that leads out is caught here, since the canonical parent then
  // lies elsewhere.
  if (!path_inside(*canonical_parent, *root)) return fail(kBadPath);
  // follow is false, so the link itself is examined: a link to a file inside the root, and a
  // dangling one, are both refused.
  if (auto info = platform::path_info(full, /*follow=*/false); info && info->is_symlink) {
    return fail(kBadPath);
  }
  return full;
}

}  // namespace kiv
