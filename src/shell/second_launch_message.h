#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

// The hand-over from a later launch to the running instance. The two tags
// and both text forms are a protocol between processes of the program,
// possibly of different versions, so they never change.
inline constexpr std::uint32_t kSecondLaunchTag = 1543;       // folder, then NUL + each argument
inline constexpr std::uint32_t kSecondLaunchOlderTag = 1542;  // "|"-separated, up to the first NUL

// What a later launch forwards: its arguments (program path first) and its
// current folder.
struct Forwarded {
  std::vector<std::string> args;
  std::string folder;
  bool operator==(const Forwarded&) const = default;
};

// The current form's text: the folder, then for each argument one NUL byte and
// the argument, all made UTF-8 with U+FFFD for what cannot be converted.
std::string second_launch_text(std::string_view folder, const std::vector<std::string>& args);

// Reads a message's data by its tag; none for a tag of neither form (such a
// message is answered and otherwise ignored). Never fails on any bytes.
std::optional<Forwarded> second_launch_decode(std::uint32_t tag, std::string_view data);

}  // namespace kiv
