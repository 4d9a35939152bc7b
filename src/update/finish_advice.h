#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kiv {

// What the package database records for the program's package.
struct DebPackageState {
  std::string status;  // "install ok installed", "install reinstreq half-installed", …
  std::string version;
};

// How far dpkg got with a package it did not finish.
enum class PartWay {
  kNone,       // whole: installed, or not installed at all
  kReinstall,  // partly installed (half-installed, or flagged for reinstalling)
  kConfigure,  // unpacked or half-configured: new files, their set-up unfinished
  kTriggers,   // set up but for the package system's follow-up steps (triggers)
};

// Reads a status as dpkg-query writes it: "<wanted> <flag> <state>".
PartWay part_way_of(std::string_view status);

// Whether dpkg records the package as installed and whole (wanted installed
// or held).
bool deb_installed(const DebPackageState& state);

// The names the advice speaks of.
struct AdviceNames {
  std::string package;  // the Debian package, "kiv-pdf"
  std::string product;  // the program, "KIV PDF"
};

// What was left, and the commands that finish it, to type one after the
// other in a terminal, each on a line of its own at the end of the text:
// `sudo dpkg --configure -a` first where dpkg was stopped part-way (`left`,
// a state that is not whole) or says it was interrupted, then the kept
// package (`kept`, its path) where one was kept. Empty when there is
// nothing to do.
std::string finish_advice(const AdviceNames& names, const std::optional<DebPackageState>& left,
                          bool interrupted, const std::optional<std::string>& kept);

}  // namespace kiv
