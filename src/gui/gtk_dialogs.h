#pragma once

#include "common/services.h"

namespace kiv {

// Native dialogs for workers: each call posts the dialog to the main thread,
// which shows it without blocking its loop, and waits for the user's answer.
// Called on the main thread itself, a call shows nothing and answers the
// negative (no, nothing picked), because waiting there would freeze the loop.
class GtkDialogs final : public Dialogs {
 public:
  bool ask(const std::string& title, const std::string& text, DialogIcon icon,
           const std::string& yes_label, const std::string& no_label) override;
  void warn(const std::string& title, const std::string& text) override;
  std::optional<std::string> pick_folder(const std::string& title) override;
};

}  // namespace kiv
