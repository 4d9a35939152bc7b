#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/config.h"

namespace kiv {

// The bridge's scripts for the start of every page in the main window, in the
// order they must run: the in-shell flag and page object with the sending
// function (the key as a closure constant), the labels, invoke and its queue,
// then the link-opening and dialog service scripts.
std::vector<std::string> bridge_scripts(std::string_view invoke_key);

// The opening-screen script for the configured web host.
std::string splash_script(const Config& config);

// Every start script of the main window, in order: the bridge's scripts, the
// variant's version script, the opening-screen script. Each is for the top
// frame only and runs at document start.
std::vector<std::string> main_window_scripts(const Config& config, std::string_view invoke_key);

// The one start script the main window's web view is given: every start
// script of the main window in order, run once per window (a second run,
// after document.open(), does nothing) and never in a pop-up.
std::string main_window_start_script(const Config& config, std::string_view invoke_key);

}  // namespace kiv
