#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kiv {

// The texts the update shows the user. `name` is the product name, or "KIV".
std::string update_offer_title(const std::string& name);
std::string update_offer_text(const std::string& name, const std::string& version,
                              const std::string& running_version);
std::string update_installing_title(const std::string& name);
std::string update_waiting_title(const std::string& name);
std::string update_failure_text(const std::string& name, const std::string& failure);
// A failure that left the package system part-way: the program may not try
// again as it is, so the text says it needs finishing first.
std::string update_unfinished_text(const std::string& name, const std::string& failure);
// At a start that finds the package system holding the program's package
// part-way: no update is offered until it is finished.
std::string update_unfinished_at_start_text(const std::string& name, const std::string& advice);

// The window title during a download: the percent form while a total above 0
// is known, else whole MiB received. A title is due only when the number
// changes, so the first chunk always brings one.
class UpdateProgress {
 public:
  explicit UpdateProgress(std::string name) : name_(std::move(name)) {}

  // Counts the chunk; answers the title to set, or none when it would not
  // change.
  std::optional<std::string> on_chunk(std::uint64_t length, std::optional<std::uint64_t> total);

 private:
  std::string name_;
  std::uint64_t received_ = 0;
  std::uint64_t shown_ = UINT64_MAX;
};

}  // namespace kiv
