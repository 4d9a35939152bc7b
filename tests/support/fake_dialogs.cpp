/*
 * Implements the test dialogs under one mutex, so calls from several threads share one queue of
 * folder answers and one ordered title list.
 */
#include "support/fake_dialogs.h"

namespace kiv::test {

void FakeDialogs::answer_folder(std::optional<std::string> folder) {
  std::lock_guard lock(mutex_);
  folders_.push_back(std::move(folder));
}

std::vector<std::string> FakeDialogs::titles() {
  std::lock_guard lock(mutex_);
  return titles_;
}

bool FakeDialogs::ask(const std::string& title, const std::string&, DialogIcon, const std::string&,
                      const std::string&) {
  std::lock_guard lock(mutex_);
  titles_.push_back(title);
  // Every question is answered no, after its title is recorded.
  return false;
}

void FakeDialogs::warn(const std::string& title, const std::string&) {
  std::lock_guard lock(mutex_);
  titles_.push_back(title);
}

std::optional<std::string> FakeDialogs::pick_folder(const std::string& title) {
  std::lock_guard lock(mutex_);
  titles_.push_back(title);
  // An empty queue answers as a cancelled picker; queued answers are used first in, first out,
  // each once.
  if (folders_.empty()) return std::nullopt;
  auto folder = std::move(folders_.front());
  folders_.pop_front();
  return folder;
}

}  // namespace kiv::test
