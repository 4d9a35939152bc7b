#pragma once

#include <string>
#include <vector>

#include "common/command_error.h"

namespace kiv {

// What a desktop entry says about the application, beyond its Exec line.
struct DesktopEntryFacts {
  std::string name;      // for %c
  std::string icon;      // for %i; empty when the entry names none
  std::string location;  // the entry file, for %k
};

// The command line that a desktop entry's Exec line (its value as the key
// file holds it once unescaped) gives for one local file: the words split as
// the entry quotes them and the field codes filled in. The file takes the
// place of the first of %f, %F, %u, %U (a "file://" address for the last
// two), or goes at the end when there is none; `extra` follows the file.
// Fails on a quote left open or a line without a program.
Result<std::vector<std::string>> desktop_exec_command(const std::string& exec,
                                                      const DesktopEntryFacts& entry,
                                                      const std::string& file,
                                                      const std::vector<std::string>& extra);

}  // namespace kiv
