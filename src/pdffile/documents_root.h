#pragma once

#include <string>
#include <string_view>

#include "common/app.h"
#include "common/command_error.h"

namespace kiv {

// The folder "KIV" in the user's documents folder (else the home folder, also
// when the documents folder the settings name does not exist), made when
// missing and answered in canonical form. Looked up afresh on every call.
Result<std::string> documents_root(const App& app);

// The relative-path rule for every page-given path: 1 to 6 plain names, joined
// with "/", or "bad path".
Result<std::string> safe_rel_path(std::string_view text);

// The page-given path inside the root: its folder exists (created when `create`
// is set) and lies inside the root, and the path itself is no symbolic link.
Result<std::string> resolve_in_root(const App& app, std::string_view text, bool create);

// True when `path` is `root` or lies below it, compared component by component.
bool path_inside(std::string_view path, std::string_view root);

inline constexpr const char* kBadPath = "bad path";
inline constexpr const char* kNotFound = "not found";
inline constexpr const char* kNoDocumentsFolder = "no Documents folder";

}  // namespace kiv
