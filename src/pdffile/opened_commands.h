#pragma once

#include <cstdint>
#include <optional>

#include "common/json.h"
#include "pdffile/opened.h"

namespace kiv {

// The number of opened PDFs. Never fails.
std::uint64_t kiv_pdf_count(const Opened& opened);

// {"name","size"} of PDF `n` (absent: 0), or null when there is no such PDF or
// its file cannot be examined now. Never fails.
Json kiv_pdf_opened(const Opened& opened, std::optional<std::uint64_t> n);

}  // namespace kiv
