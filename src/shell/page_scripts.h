#pragma once

#include <string>
#include <vector>

#include "common/config.h"

namespace kiv {

// The bridge's scripts for the start of every page in the main window, in the
// order they must run: the in-shell flag and page object with the sending
// function, the labels, invoke and its queue, then the link-opening and
// dialog service scripts. They run inside the start function, whose
// parameters `key` (the invoke key) and `native` (the native road) the
// first takes.
std::vector<std::string> bridge_scripts();

// The opening-screen script for the configured web host.
std::string splash_script(const Config& config);

// Every start script of the main window, in order: the bridge's scripts, the
// variant's version script, the opening-screen script.
std::vector<std::string> main_window_scripts(const Config& config);

// The main window's start function as script text: every start script of
// the main window in order, inside a function of the invoke key and the
// native road. The web-process extension evaluates it and calls it once in
// each new window of the main frame of the main window, before any other
// script can reach that window; the key is never part of the text.
std::string main_window_start_script(const Config& config);

}  // namespace kiv
