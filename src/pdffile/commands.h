#pragma once

#include <span>

#include "common/command_call.h"

namespace kiv {

// The file commands: documents folder, opened PDFs and the recent list.
std::span<const CommandEntry> pdffile_commands();

}  // namespace kiv
