#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "common/app.h"
#include "common/command_call.h"
#include "common/runtime.h"
#include "support/temp_dir.h"

namespace kiv::test {

// Records what the file manager was asked to show.
class RecordingFileManager final : public FileManager {
 public:
  Result<void> show_folder(const std::string& folder) override;
  std::vector<std::string> calls();

 protected:
  Result<void> reveal(const std::string& path) override;

 private:
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

// An application handle whose known folders all lie in one temporary folder:
// documents in <tmp>/Documents, home in <tmp>/home, downloads in
// <tmp>/Downloads, config and data homes in <tmp>/config and <tmp>/data.
struct TestApp {
  TestApp();

  TempDir dir;
  Config config;
  Runtime runtime{2};
  RecordingFileManager file_manager;
  App app;

  // The documents root as the program makes it.
  std::filesystem::path root() const;
};

// Dispatches the call through the command table and waits for its reply
// (at most `wait`); fails the test when none comes.
Reply run_command(App& app, std::string name, Body body, Headers headers = {},
                  std::chrono::seconds wait = std::chrono::seconds(60));

// Reply helpers for assertions.
std::string reply_error(const Reply& reply);  // the failure text, or "<not an error>"
std::string reply_json(const Reply& reply);   // the JSON text, or "<not JSON>"
Bytes reply_bytes(const Reply& reply);

}  // namespace kiv::test
