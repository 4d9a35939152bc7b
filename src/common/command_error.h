#pragma once

#include <expected>
#include <string>
#include <utility>

namespace kiv {

// A command failure as the page receives it: one short text, never a code.
class CommandError {
 public:
  explicit CommandError(std::string text) : text_(std::move(text)) {}

  // "<system message> (os error N)" for an errno value.
  static CommandError os(int error_number);

  const std::string& text() const { return text_; }
  bool operator==(const CommandError&) const = default;

 private:
  std::string text_;
};

template <typename T>
using Result = std::expected<T, CommandError>;

inline std::unexpected<CommandError> fail(std::string text) {
  return std::unexpected(CommandError(std::move(text)));
}
// Reads errno at the call, so call it right after the failing system call.
std::unexpected<CommandError> fail_os(int error_number);

inline constexpr const char* kFailedToFill = "failed to fill whole buffer";
inline constexpr const char* kFailedToWrite = "failed to write whole buffer";

}  // namespace kiv
