/*
 * Tests the `kiv_ai_add` command end to end. A fake dialog answers the folder picker, the command
 * copies into this build's AI folder, and the reply is the ready/vision status JSON of the result.
 * The fixture wires its own `Ai` and dialogs into the test app, and its destructor stops any
 * server that a chat started. Source folders carry extra files, a subfolder, a link and a pipe, so
 * the tests can check that only regular files directly inside are copied.
 */
#include "ai/ai_import.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <set>
#include <thread>

#include "ai/ai.h"
#include "ai/ai_server.h"
#include "support/fake_dialogs.h"
#include "support/model_server.h"
#include "support/pipes_and_sockets.h"
#include "support/test_app.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_file;
using test::write_file;

class AiImportTest : public ::testing::Test {
 protected:
  AiImportTest() {
    test_.app.ai = &ai_;
    test_.app.dialogs = &dialogs_;
    own_ = test_.dir / "data/com.example.kiv.pdf/ai";
  }
  // Stops any started server before the test folder goes away, so no test leaves a process behind.
  ~AiImportTest() override { ai_server_stop(test_.app); }

  Reply import(std::optional<fs::path> pick) {
    // Queues the picker's answer; nullopt plays a cancelled dialog.
    dialogs_.answer_folder(pick ? std::optional(pick->string()) : std::nullopt);
    return test::run_command(test_.app, "kiv_ai_add", Body(Json::object()));
  }
  Reply chat(std::string_view text) {
    const std::string request = test::chat_request(text);
    return test::run_command(test_.app, "kiv_ai", Body(Bytes(request.begin(), request.end())));
  }
  // A complete source folder: the test model server, its model and more.
  fs::path make_source(const fs::path& folder) {
    // Makes the folder complete; the installer also writes `behaviour.json`, as the expected file
    // list below shows.
    test::install_model_server(folder);
    write_file(folder / "mmproj.gguf", "projector");
    write_file(folder / "notes.txt", "notes");
    write_file(folder / "sub/inner.txt", "below");
    fs::create_symlink(folder / "notes.txt", folder / "link.txt");
    // Opening a pipe to copy it would wait for a writer for ever.
    EXPECT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    return folder;
  }

  test::TestApp test_;
  // A 20-second start limit keeps a failing start from holding a test for the default three
  // minutes.
  Ai ai_{AiTimings{.start_limit = 20s}};
  test::FakeDialogs dialogs_;
  fs::path own_;
};

TEST_F(AiImportTest, ImportsTheFilesOfThePickedFolderOrItsAiSubfolder) {
  struct Case {
    const char* name;
    const char* pick;    // relative to the test folder
    const char* source;  // where the complete files are
  };
  const Case cases[] = {
      {"the folder itself", "download", "download"},
      {"its ai subfolder", "download", "download/ai"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from nothing, so leftovers of the previous case cannot make either folder
    // look complete.
    fs::remove_all(own_);
    fs::remove_all(test_.dir / "download");
    const fs::path source = make_source(test_.dir / c.source);

    // Vision is true because `mmproj.gguf` was copied along with the server and model.
    EXPECT_EQ(test::reply_json(import(test_.dir / c.pick)), R"({"ready":true,"vision":true})");
    EXPECT_EQ(dialogs_.titles().back(), "KIV PDF \u00b7 ai");
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(own_)) names.insert(entry.path().filename());
    // Flat and files only: no subfolder, link or pipe.
    EXPECT_EQ(names, (std::set<std::string>{"llama-server", "model.gguf", "mmproj.gguf",
                                            "notes.txt", "behaviour.json"}));
    EXPECT_EQ(read_file(own_ / "llama-server"), read_file(source / "llama-server"));
    // The copy must keep the permission bits, or the imported server program could not be run.
    EXPECT_EQ(fs::status(own_ / "llama-server").permissions(),
              fs::status(source / "llama-server").permissions());
  }
}

TEST_F(AiImportTest, IncompleteSourcesAndCancelChangeNothing) {
  // The own folder is complete and its server runs; none of these stop it.
  test::install_model_server(own_);
  // A running server gives a pid that every case below must leave alive and recorded.
  const Bytes answer = test::reply_bytes(chat("x"));
  ASSERT_EQ(test::chat_answer_text(std::string(answer.begin(), answer.end())), "echo:x");
  const auto running = ai_.server_info();
  ASSERT_TRUE(running);

  // The model alone decides that the picked folder is the source, even when
  // its "ai" subfolder is complete.
  write_file(test_.dir / "model-only/model.gguf", "m");
  // `model-only` holds `model.gguf` directly, so it stays the source and the complete "ai"
  // subfolder is never looked at; with no server program there, the folder is refused.
  make_source(test_.dir / "model-only/ai");
  write_file(test_.dir / "empty/readme", "r");
  struct Case {
    const char* name;
    std::optional<fs::path> pick;
    const char* reply;
  };
  const Case cases[] = {
      {"cancelled", std::nullopt, R"({"ready":true,"vision":false})"},
      {"model without server", test_.dir / "model-only", "<error: not the ai folder>"},
      {"nothing", test_.dir / "empty", "<error: not the ai folder>"},
      {"missing folder", test_.dir / "missing", "<error: not the ai folder>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(test::reply_json(import(c.pick)), c.reply) << c.name;
    const auto still = ai_.server_info();
    ASSERT_TRUE(still) << c.name;
    EXPECT_EQ(still->pid, running->pid) << c.name;
    EXPECT_FALSE(test::process_gone(running->pid)) << c.name;
  }
  // No case copied anything into the own folder.
  EXPECT_FALSE(fs::exists(own_ / "notes.txt"));
}

TEST_F(AiImportTest, AnImportStopsTheServerAndReplacesFilesKeepingOthers) {
  test::install_model_server(own_);
  // Replacing the installed model gives the import a content change that can be checked.
  write_file(own_ / "model.gguf", "old model");
  write_file(own_ / "extra.txt", "only here");
  ASSERT_TRUE(std::holds_alternative<Bytes>(chat("x")));
  const auto old_server = ai_.server_info();
  ASSERT_TRUE(old_server);

  const fs::path source = make_source(test_.dir / "new");
  write_file(source / "model.gguf", "new model");
  EXPECT_EQ(test::reply_json(import(source)), R"({"ready":true,"vision":true})");
  // `begin_import` stopped the server and dropped its record before copying.
  EXPECT_EQ(ai_.server_info(), std::nullopt);
  EXPECT_TRUE(test::process_gone(old_server->pid));
  EXPECT_EQ(read_file(own_ / "model.gguf"), "new model");
  // Files absent from the source stay, since the import only overwrites names it copies.
  EXPECT_EQ(read_file(own_ / "extra.txt"), "only here");

  // The next chat starts a server from the new files.
  ASSERT_TRUE(std::holds_alternative<Bytes>(chat("y")));
  const auto starts = test::server_starts(own_);
  ASSERT_EQ(starts.size(), 2u);
  // The last argument is the projector path, so the second start saw the `mmproj.gguf` the import
  // brought.
  EXPECT_EQ(starts[1].argv.back(), (own_ / "mmproj.gguf").string());
}

TEST_F(AiImportTest, PickingTheOwnFolderOrItsParentLeavesTheFilesWhole) {
  make_source(own_);
  write_file(own_ / "model.gguf", "the one model");
  for (const fs::path& pick : {own_, own_.parent_path()}) {
    SCOPED_TRACE(pick.string());
    // For the own folder `same_folder` matches at once; for its parent the model is not directly
    // inside, so "/ai" is appended and the result is the own folder again.
    EXPECT_EQ(test::reply_json(import(pick)), R"({"ready":true,"vision":true})");
    EXPECT_EQ(read_file(own_ / "model.gguf"), "the one model");
    EXPECT_EQ(read_file(own_ / "notes.txt"), "notes");
  }
  for (const auto& entry : fs::directory_iterator(own_)) {
    // Copying onto itself is skipped before any copy starts, so no ".part" file may remain.
    EXPECT_FALSE(entry.path().string().ends_with(".part")) << entry.path();
  }
}

TEST_F(AiImportTest, FailuresAnswerTheSystemsTextOrNoFolder) {
  const fs::path source = make_source(test_.dir / "source");
  // The destination is a file: the folder cannot be made.
  write_file(own_, "in the way");
  // `make_dirs` fails on the file in the way, and the reply carries the system's text and number.
  EXPECT_EQ(test::reply_json(import(source)), "<error: File exists (os error 17)>");
  fs::remove(own_);
  // A folder in the way of one file: that copy fails, nothing is left half.
  fs::create_directories(own_ / "model.gguf");
  EXPECT_EQ(test::reply_json(import(source)), "<error: Is a directory (os error 21)>");
  // The failed copy of `model.gguf` leaves no partial file behind.
  EXPECT_FALSE(fs::exists(own_ / "model.gguf.part"));

  const auto shown = dialogs_.titles().size();
  test_.app.folders.data_home.reset();
  test_.config.product_name.reset();
  // Without a data home the command answers "no folder" before showing the picker, as the
  // unchanged title count shows.
  EXPECT_EQ(test::reply_json(import(source)), "<error: no folder>");
  EXPECT_EQ(dialogs_.titles().size(), shown);
}

TEST_F(AiImportTest, PartNamesHoldingALinkOrPipeAreReplacedNotUsed) {
  const fs::path source = make_source(test_.dir / "download");
  write_file(test_.dir / "outside", "outside");
  fs::create_directories(own_);
  // A link and a pipe sit on the names the copy writes through; they must be replaced, not written
  // through or opened.
  fs::create_symlink(test_.dir / "outside", own_ / "model.gguf.part");
  test::make_fifo(own_ / "mmproj.gguf.part");
  // The import must not block on opening the pipe.
  test::expect_no_wait(
      [&] { EXPECT_EQ(test::reply_json(import(source)), R"({"ready":true,"vision":true})"); },
      {own_ / "mmproj.gguf.part"});
  EXPECT_EQ(read_file(own_ / "model.gguf"), read_file(source / "model.gguf"));
  EXPECT_EQ(read_file(own_ / "mmproj.gguf"), "projector");
  // The link's target is untouched, so the copy did not follow it.
  EXPECT_EQ(read_file(test_.dir / "outside"), "outside");
}

TEST_F(AiImportTest, TheTitleFallsBackToKiv) {
  test_.config.product_name.reset();
  // A cancel with nothing installed answers not ready, after a title showing the fallback product
  // name.
  EXPECT_EQ(test::reply_json(import(std::nullopt)), R"({"ready":false,"vision":false})");
  EXPECT_EQ(dialogs_.titles(), std::vector<std::string>{"KIV \u00b7 ai"});
}

TEST_F(AiImportTest, WhileAnImportCopiesNoServerStartsAndNoSecondImportCopies) {
  test::install_model_server(own_);
  // A second import waits for the first to end.
  ai_.begin_import();
  auto second = std::async(std::launch::async, [this] {
    ai_.begin_import();
    ai_.end_import();
  });
  // After 300 ms the second import is still waiting for the gate.
  EXPECT_EQ(second.wait_for(300ms), std::future_status::timeout);
  ai_.end_import();
  second.get();

  // A chat waits too, and starts its server from the finished folder.
  ai_.begin_import();
  auto chatting = std::async(std::launch::async, [this] { return chat("x"); });
  // The chat waits at the import gate inside `Ai::chat`, so no server has started yet.
  EXPECT_EQ(chatting.wait_for(500ms), std::future_status::timeout);
  EXPECT_TRUE(test::server_starts(own_).empty());
  ai_.end_import();
  const Reply reply = chatting.get();
  EXPECT_TRUE(std::holds_alternative<Bytes>(reply)) << test::reply_json(reply);
  // Once the gate opens, exactly one server starts, from the finished folder.
  EXPECT_EQ(test::server_starts(own_).size(), 1u);
}

}  // namespace
}  // namespace kiv
