#pragma once

#include <optional>
#include <string>

#include "common/app.h"
#include "common/json.h"

namespace kiv {

// What the page is told of one recent PDF, {"key","name","size","at"}, or none
// when the path is skipped: no longer a PDF file, metadata unreadable, written
// before 1970, or no file name.
std::optional<Json> recent_entry_from_path(const std::string& path);

// The recent list as entries, in list order, skipped paths left out. Never fails.
Json kiv_pdf_recent(const App& app);

// Opens the first recent PDF whose key is exactly `rec` and that is still a PDF
// file, moves it to the front of the list and answers its PDF number (the one
// it had, when open before); null when none matches. Never fails.
Json kiv_pdf_reopen(const App& app, const std::string& rec);

}  // namespace kiv
