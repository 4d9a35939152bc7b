/*
 * Builds the update texts shown to the user by joining the product name with fixed phrases, and
 * turns download chunks into window titles. The installing, waiting and progress titles share one
 * separator, so they read alike. UpdateProgress keeps a running byte count and the last number it
 * showed, so on_chunk returns a title only when that number changes.
 */
#include "update/update_progress.h"

#include <algorithm>

namespace kiv {
namespace {

constexpr const char* kTitleJoin = " \u00b7 ";
constexpr const char* kUpdating = "Updating\u2026 ";

}  // namespace

std::string update_offer_title(const std::string& name) { return name + " update"; }

std::string update_offer_text(const std::string& name, const std::string& version,
                              const std::string& running_version) {
  return name + " " + version + " is ready. You have " + running_version +
         ".\n\nThe update downloads now and its progress shows in the window title. Then " + name +
         " closes, updates and opens again by itself.\n\nSave your work before you start.";
}

std::string update_installing_title(const std::string& name) {
  return name + kTitleJoin + "Installing the update\u2026";
}

std::string update_waiting_title(const std::string& name) {
  return name + kTitleJoin + "Waiting for another package tool\u2026";
}

std::string update_failure_text(const std::string& name, const std::string& failure) {
  return "The update did not finish. " + name +
         " keeps working as it is and will try again next time it opens.\n\n" + failure;
}

std::string update_unfinished_text(const std::string& name, const std::string& failure) {
  return "The update did not finish, and the package system needs finishing. " + name +
         " goes on as it is until you close it.\n\n" + failure;
}

std::string update_unfinished_at_start_text(const std::string& name, const std::string& advice) {
  return "An earlier update did not finish, and the package system needs finishing before " + name +
         " can be updated again.\n\n" + advice;
}

std::optional<std::string> UpdateProgress::on_chunk(std::uint64_t length,
                                                    std::optional<std::uint64_t> total) {
  // Saturating add: a length that would pass UINT64_MAX leaves the count at UINT64_MAX instead of
  // wrapping, so the shown number never falls back.
  received_ = length > UINT64_MAX - received_ ? UINT64_MAX : received_ + length;
  std::uint64_t number = 0;
  const char* unit = nullptr;
  if (total && *total > 0) {
    // Wide enough that received × 100 cannot wrap, whatever the sizes.
    __extension__ using Wide = unsigned __int128;
    // The clamp covers downloads larger than announced: 150 bytes of a total of 100 gives 150,
    // shown as 100.
    number = static_cast<std::uint64_t>(std::min<Wide>(100, Wide(received_) * 100 / *total));
    unit = " %";
  } else {
    // Shifting by 20 divides by 1048576, rounding down, so 1048575 bytes shows 0 MB.
    number = received_ >> 20;
    unit = " MB";
  }
  // shown_ starts at UINT64_MAX, which neither form can reach (at most 100, or 2^44 MiB), so the
  // first chunk always returns a title.
  if (number == shown_) return std::nullopt;
  shown_ = number;
  return name_ + kTitleJoin + kUpdating + std::to_string(number) + unit;
}

}  // namespace kiv
