#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/services.h"

namespace kiv::test {

// Answers the folder picker from a queue (an empty queue cancels) and records
// every title it was shown with. Questions are answered no.
class FakeDialogs final : public Dialogs {
 public:
  void answer_folder(std::optional<std::string> folder);
  std::vector<std::string> titles();

  bool ask(const std::string& title, const std::string& text, DialogIcon icon,
           const std::string& yes_label, const std::string& no_label) override;
  void warn(const std::string& title, const std::string& text) override;
  std::optional<std::string> pick_folder(const std::string& title) override;

 private:
  std::mutex mutex_;
  std::deque<std::optional<std::string>> folders_;
  std::vector<std::string> titles_;
};

}  // namespace kiv::test
