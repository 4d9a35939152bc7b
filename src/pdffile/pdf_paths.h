#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

// Path texts of opened and recent PDFs.

// Equal when the components match one by one, exactly; repeated and trailing
// separators and inner "." components make no difference.
bool same_path(std::string_view a, std::string_view b);

// The last name of the path, or none for a path that ends in "." or ".." or
// has no name at all ("/", "").
std::optional<std::string_view> file_name(std::string_view path);

// True when the last name's extension is "pdf" in any ASCII letter case and the
// path, links followed, names an existing regular file. Never fails.
bool is_pdf_file(const std::string& path);

// The PDFs of the program's own command line: `args` as the process got them
// (the program path first, skipped), each taken as UTF-8 text (ill-formed bytes
// become U+FFFD), joined to `cwd` (empty: the process's own folder), kept when
// it is a PDF file, and answered in canonical form. Duplicates stay; arguments
// that are no PDF or cannot be resolved are dropped without a word.
std::vector<std::string> cli_pdf_paths(const std::vector<std::string>& args,
                                       const std::string& cwd);

// The same rule for the arguments and working folder a later launch forwards.
std::vector<std::string> forwarded_pdf_paths(const std::vector<std::string>& args,
                                             const std::string& cwd);

}  // namespace kiv
