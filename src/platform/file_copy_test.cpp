/*
 * Exercises copy_file_replacing against real files in a temporary folder: a plain copy that
 * replaces an older target and keeps the mode, a copy onto the same file under either of its
 * names, failures that must leave the target and no sibling behind, and a sibling name already
 * taken by a link or a pipe. Each case checks the result on disk: content, mode, and whether the
 * ".part" name is left.
 */
#include "platform/file_copy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/pipes_and_sockets.h"
#include "support/temp_dir.h"

namespace kiv::platform {
namespace {

namespace fs = std::filesystem;

TEST(FileCopy, CopiesReplacesAndKeepsPermissionBits) {
  test::TempDir dir;
  // 3 << 20 is 3 MiB. The byte pattern repeats every 251 bytes, and no power-of-two block size is
  // a multiple of 251, so a block written twice or at the wrong offset shows up in the comparison.
  std::string large(3 << 20, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i % 251);
  test::write_file(dir / "src/program", "#!/bin/sh\n");
  // Mode 0751. The sibling is created as 0600, and only the fchmod brings the group and other bits
  // back, so this checks that the umask did not strip them.
  fs::permissions(dir / "src/program", fs::perms::owner_all | fs::perms::group_read |
                                           fs::perms::group_exec | fs::perms::others_exec);
  test::write_file(dir / "src/large", large);
  test::write_file(dir / "dst/large", "old content that is replaced");
  fs::create_directories(dir / "dst");

  for (const char* name : {"program", "large"}) {
    SCOPED_TRACE(name);
    const auto from = dir / "src" / name;
    const auto to = dir / "dst" / name;
    ASSERT_TRUE(copy_file_replacing(from.string(), to.string()));
    EXPECT_EQ(test::read_file(to), test::read_file(from));
    EXPECT_EQ(fs::status(to).permissions(), fs::status(from).permissions());
    EXPECT_FALSE(fs::exists(to.string() + ".part"));
  }
}

TEST(FileCopy, CopyingAFileOntoItselfKeepsItsContent) {
  test::TempDir dir;
  test::write_file(dir / "model.gguf", "weights");
  // Both names share one inode. The data reaches the sibling before the rename, so replacing
  // either name still reads "weights", and renaming over other-name leaves model.gguf untouched.
  fs::create_hard_link(dir / "model.gguf", dir / "other-name");
  for (const char* target : {"model.gguf", "other-name"}) {
    SCOPED_TRACE(target);
    ASSERT_TRUE(copy_file_replacing((dir / "model.gguf").string(), (dir / target).string()));
    EXPECT_EQ(test::read_file(dir / "model.gguf"), "weights");
    EXPECT_EQ(test::read_file(dir / target), "weights");
  }
}

TEST(FileCopy, FailuresLeaveTheTargetAndNoPartFile) {
  test::TempDir dir;
  test::write_file(dir / "file", "new");
  test::write_file(dir / "target", "old");
  fs::create_directories(dir / "folder");
  test::make_fifo(dir / "pipe");
  struct Case {
    const char* name;
    fs::path from;
    fs::path to;
    int error;
  };
  // A folder opens for reading and is then refused as non-regular with EINVAL. A pipe is refused
  // inside open_file with kNotRegularFile. A missing folder gets past the unlink's ENOENT and
  // fails at the exclusive create.
  const Case cases[] = {
      {"missing source", dir / "missing", dir / "target", ENOENT},
      {"source is a folder", dir / "folder", dir / "target", EINVAL},
      {"source is a pipe", dir / "pipe", dir / "target", kNotRegularFile},
      {"missing destination folder", dir / "file", dir / "nowhere/target", ENOENT},
  };
  for (const Case& c : cases) {
    SysResult<void> copied;
    test::expect_no_wait([&] { copied = copy_file_replacing(c.from.string(), c.to.string()); },
                         {dir / "pipe"});
    ASSERT_FALSE(copied) << c.name;
    EXPECT_EQ(copied.error(), c.error) << c.name;
    EXPECT_EQ(test::read_file(dir / "target"), "old") << c.name;
    EXPECT_FALSE(fs::exists(c.to.string() + ".part")) << c.name;
  }
}

TEST(FileCopy, APartNameHoldingALinkOrPipeIsReplacedNotUsed) {
  test::TempDir dir;
  test::write_file(dir / "model.gguf", "weights");
  test::write_file(dir / "outside", "outside");
  fs::create_directories(dir / "ai");
  const fs::path part = dir / "ai/model.gguf.part";
  for (const char* planted : {"link", "pipe"}) {
    SCOPED_TRACE(planted);
    fs::remove(part);
    if (std::string_view(planted) == "link") {
      fs::create_symlink(dir / "outside", part);
    } else {
      test::make_fifo(part);
    }
    SysResult<void> copied;
    test::expect_no_wait(
        [&] {
          copied = copy_file_replacing((dir / "model.gguf").string(), (dir / "ai/model.gguf").string());
        },
        {part});
    EXPECT_TRUE(copied);
    EXPECT_EQ(test::read_file(dir / "ai/model.gguf"), "weights");
    EXPECT_EQ(test::read_file(dir / "outside"), "outside");
    // symlink_status, so that a dangling link left at the name would still count as present.
    EXPECT_FALSE(fs::exists(fs::symlink_status(part)));
  }
}

}  // namespace
}  // namespace kiv::platform
