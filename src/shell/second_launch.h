#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/app.h"

namespace kiv {

// The running instance's handler for a later launch, on the main thread: opens
// the forwarded PDFs (a PDF already open keeps its number), records them in
// the recent list, brings the main window to the front and tells the page the
// PDF numbers. Reports nothing; without a main window only the first two
// happen.
void on_second_instance(App& app, const std::vector<std::string>& args, const std::string& folder);

// "window.__kivPdfMore && window.__kivPdfMore([2,2]);" for the numbers given.
std::string pdf_more_script(const std::vector<std::uint64_t>& numbers);

}  // namespace kiv
