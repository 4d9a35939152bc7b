// Kills a real writer process with SIGKILL in the middle of its work and shows
// that what it was replacing is always whole: the old content or the new one.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "pdffile/recent_pdfs.h"
#include "support/temp_dir.h"

extern char** environ;

namespace kiv {
namespace {

namespace fs = std::filesystem;

const std::string kWriter = KIV_BINARY_DIR "/tests/pdffile_crash_writer";

// The writer, running; killed and reaped when dropped.
class Writer {
 public:
  explicit Writer(std::vector<std::string> args) {
    args.insert(args.begin(), kWriter);
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, kWriter.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
    if (rc != 0) throw std::runtime_error("cannot start " + kWriter);
  }
  ~Writer() {
    kill();
    ::close(out_);
  }

  // Waits until the writer has finished `rounds` more rounds; false when it ended.
  bool wait_rounds(int rounds) {
    char c;
    while (rounds > 0) {
      if (::read(out_, &c, 1) != 1) return false;
      if (c == '\n') --rounds;
    }
    return true;
  }

  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// A pause that differs from round to round, so the kills land all over the work.
std::chrono::microseconds pause_for(int round) { return std::chrono::microseconds(round * 1777 % 9000); }

TEST(CrashSafety, KilledTransferLeavesTheTargetWhole) {
  constexpr std::size_t kPiece = 1 << 20, kPieces = 6;
  test::TempDir dir;
  const std::string target = (dir / "doc.pdf").string();
  test::write_file(target, "%PDF-" + std::string(kPiece * kPieces - 5, 'a'));

  int killed_mid_transfer = 0;
  for (int round = 0; round < 15; ++round) {
    // Every third writer stops in the middle of its second transfer, so that
    // some kills land mid-transfer however fast or slow the machine is; the
    // others are killed wherever a varying pause leaves them.
    const bool stall = round % 3 == 0;
    std::vector<std::string> args = {"pdf", target, std::to_string(kPiece), std::to_string(kPieces)};
    if (stall) args.push_back("stall");
    Writer writer(std::move(args));
    ASSERT_TRUE(writer.wait_rounds(stall ? 2 : 1)) << "the writer ended early";
    if (!stall) std::this_thread::sleep_for(pause_for(round));
    writer.kill();

    const std::string content = test::read_file(target);
    ASSERT_EQ(content.size(), kPiece * kPieces) << "round " << round;
    ASSERT_EQ(content.substr(0, 5), "%PDF-") << "round " << round;
    const char letter = content[5];
    EXPECT_EQ(content.find_first_not_of(letter, 5), std::string::npos)
        << "round " << round << ": the target mixes two transfers";
    const fs::path part = target + ".part";
    if (fs::exists(part) && fs::file_size(part) < kPiece * kPieces) ++killed_mid_transfer;
  }
  // The kills did land inside transfers, where a partial write would show.
  EXPECT_GT(killed_mid_transfer, 0);
}

TEST(CrashSafety, KilledRecentSaveLeavesTheListWhole) {
  test::TempDir dir;
  const std::string identifier = "com.example.kiv.pdf";
  const fs::path file = dir / "config" / identifier / "recent-pdf.json";
  test::write_file(file, R"(["/round0/0.pdf"])");

  for (int round = 0; round < 15; ++round) {
    Writer writer({"recent", (dir / "config").string(), identifier});
    ASSERT_TRUE(writer.wait_rounds(1)) << "the writer ended early";
    std::this_thread::sleep_for(pause_for(round) / 4);
    writer.kill();

    const auto list = recent_pdf_parse(test::read_file(file));
    ASSERT_TRUE(list) << "round " << round << ": the list is no longer readable";
    ASSERT_EQ(list->size(), 30u) << "round " << round;
    // One save's 30 paths, in their order: never parts of two saves.
    const std::string prefix = (*list)[0].substr(0, (*list)[0].find('/', 1) + 1);
    for (std::size_t i = 0; i < list->size(); ++i) {
      EXPECT_TRUE((*list)[i].starts_with(prefix + std::to_string(i) + "-"))
          << "round " << round << ": entry " << i << " is " << (*list)[i].substr(0, 20);
    }
  }
}

}  // namespace
}  // namespace kiv
