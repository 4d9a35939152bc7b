/*
 * Test scaffolding around the application handle. RecordingFileManager appends one line per
 * request under its mutex. TestApp fills a Config and points the App at it, at its own Runtime and
 * file manager, and at folders it creates inside its TempDir. run_command dispatches a call and
 * waits on a promise that the call's Responder fulfils. The reply helpers turn each kind of Reply
 * into text or bytes for assertions.
 */
#include "support/test_app.h"

#include <gtest/gtest.h>

#include <future>

#include "shell/command_table.h"

namespace kiv::test {

Result<void> RecordingFileManager::show_folder(const std::string& folder) {
  std::lock_guard lock(mutex_);
  // Entries read "folder <path>" here and "item <path>" for reveal, so tests can tell the two
  // apart.
  calls_.push_back("folder " + folder);
  return {};
}

Result<void> RecordingFileManager::reveal(const std::string& path) {
  std::lock_guard lock(mutex_);
  calls_.push_back("item " + path);
  return {};
}

std::vector<std::string> RecordingFileManager::calls() {
  std::lock_guard lock(mutex_);
  return calls_;
}

TestApp::TestApp() {
  config.product_name = "KIV PDF";
  config.version = "1.2.2";
  config.identifier = "com.example.kiv.pdf";
  config.identifier_pdf = "com.example.kiv.pdf";
  config.identifier_velmar = "com.example.kiv.velmar";
  config.web_host = "kiv.example";
  config.install_mode = "passive";
  // The folders must exist before the app or root() uses them.
  for (const char* name : {"Documents", "home", "Downloads", "config", "data", "tmp"}) {
    std::filesystem::create_directories(dir / name);
  }
  // The app keeps the addresses of these members. They are declared before app, so they outlive
  // it.
  app.config = &config;
  app.folders.documents = (dir / "Documents").string();
  app.folders.home = (dir / "home").string();
  app.folders.downloads = (dir / "Downloads").string();
  app.folders.config_home = (dir / "config").string();
  app.folders.data_home = (dir / "data").string();
  app.folders.temp = (dir / "tmp").string();
  app.runtime = &runtime;
  app.file_manager = &file_manager;
}

std::filesystem::path TestApp::root() const {
  // canonical needs Documents to exist and resolves any links in the temporary path. The KIV
  // folder is created again on each call if missing.
  auto root = std::filesystem::canonical(dir / "Documents") / "KIV";
  std::filesystem::create_directories(root);
  return root;
}

Reply run_command(App& app, std::string name, Body body, Headers headers,
                  std::chrono::seconds wait) {
  // The promise is shared with the responder, so a reply that comes after the wait has given up
  // still finds it alive.
  auto promise = std::make_shared<std::promise<Reply>>();
  auto future = promise->get_future();
  CommandCall call{std::move(name), std::move(body), std::move(headers), &app,
                   Responder([promise](Reply reply) { promise->set_value(std::move(reply)); })};
  // false from the dispatcher means no command of that name took the call.
  if (!command_dispatch(std::move(call))) return CommandError("<not handled>");
  if (future.wait_for(wait) != std::future_status::ready) {
    ADD_FAILURE() << "no reply";
    return CommandError("<no reply>");
  }
  return future.get();
}

std::string reply_error(const Reply& reply) {
  const auto* error = std::get_if<CommandError>(&reply);
  // A JsonReply of "{}" gives "<not an error: {}>".
  return error ? error->text() : "<not an error: " + reply_json(reply) + ">";
}

std::string reply_json(const Reply& reply) {
  const auto* json = std::get_if<JsonReply>(&reply);
  if (json) return json->text;
  const auto* error = std::get_if<CommandError>(&reply);
  // A byte reply has no text form and shows as "<bytes>".
  return error ? "<error: " + error->text() + ">" : "<bytes>";
}

Bytes reply_bytes(const Reply& reply) {
  const auto* bytes = std::get_if<Bytes>(&reply);
  if (bytes) return *bytes;
  // The failure is recorded, and empty bytes let the test carry on.
  ADD_FAILURE() << "not bytes: " << reply_json(reply);
  return {};
}

}  // namespace kiv::test
