#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/app.h"

namespace kiv {

// The recently opened PDFs, newest first, no two equal (same_path), at most 30
// after every addition. The list has no copy in memory: each operation reads
// the file afresh and an addition writes it back at once. Main thread only;
// a single running instance owns the file.

inline constexpr std::size_t kMaxRecentPdfs = 30;

// "<config home>/<identifier>/recent-pdf.json", or none without a config home.
std::optional<std::string> recent_pdf_path(const App& app);

// The list in the file; empty when there is no file or it is unreadable.
std::vector<std::string> recent_pdf_load(const App& app);

// Puts the paths at the front, in their order, drops their earlier entries,
// cuts to 30 and saves. The save replaces the file in one step; any failure is
// ignored and leaves the earlier file. A path that is not valid UTF-8 cannot be
// written, so then nothing is saved at all.
void recent_pdf_add(const App& app, const std::vector<std::string>& paths);

// The file's text for a list: compact JSON, or none when a path is not valid UTF-8.
std::optional<std::string> recent_pdf_text(const std::vector<std::string>& paths);
// The list in a file's text: one JSON array of strings, nothing else (a leading
// byte-order mark included); none when unreadable.
std::optional<std::vector<std::string>> recent_pdf_parse(std::string_view text);

}  // namespace kiv
