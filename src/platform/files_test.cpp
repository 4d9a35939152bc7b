/*
 * Checks the two guards of files_linux.cpp in a temporary folder. open_file must refuse every file
 * that is neither regular nor a folder without waiting on it, and create_fresh_file must make any
 * name, whatever held it, a new 0600 regular file without writing through a link.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/os_error.h"
#include "support/pipes_and_sockets.h"
#include "support/temp_dir.h"

namespace kiv::platform {
namespace {

namespace fs = std::filesystem;

TEST(Files, OpenRefusesPipesSocketsAndDevicesAtOnce) {
  test::TempDir dir;
  test::write_file(dir / "file", "content");
  fs::create_directories(dir / "folder");
  test::make_fifo(dir / "pipe");
  test::make_socket_file(dir / "socket");
  fs::create_symlink(dir / "file", dir / "link");
  struct Case {
    const char* name;
    fs::path path;
    OpenMode mode;
    int error;  // 0: opens
  };
  const Case cases[] = {
      {"file", dir / "file", OpenMode::kRead, 0},
      {"file for writing", dir / "file", OpenMode::kWriteExisting, 0},
      {"link read", dir / "link", OpenMode::kRead, 0},
      {"folder read", dir / "folder", OpenMode::kRead, 0},
      {"pipe read", dir / "pipe", OpenMode::kRead, kNotRegularFile},
      {"pipe written", dir / "pipe", OpenMode::kWriteExisting, kNotRegularFile},
      {"socket read", dir / "socket", OpenMode::kRead, kNotRegularFile},
      {"socket written", dir / "socket", OpenMode::kWriteExisting, kNotRegularFile},
      {"device read", "/dev/zero", OpenMode::kRead, kNotRegularFile},
      {"device written", "/dev/null", OpenMode::kWriteExisting, kNotRegularFile},
      {"link written", dir / "link", OpenMode::kWriteExisting, ELOOP},
  };
  for (const Case& c : cases) {
    test::expect_no_wait(
        [&] {
          auto opened = open_file(c.path.string(), c.mode);
          EXPECT_EQ(opened ? 0 : opened.error(), c.error) << c.name;
        },
        {dir / "pipe"});
  }
  EXPECT_EQ(os_error_text(kNotRegularFile), "not a regular file");
  // Opening for writing neither truncates nor writes, so the content stays.
  EXPECT_EQ(test::read_file(dir / "file"), "content");
}

TEST(Files, CreateFreshFileReplacesWhateverHoldsTheName) {
  test::TempDir dir;
  const fs::path outside = dir / "outside";
  const fs::path name = dir / "piece.part";
  struct Case {
    const char* name;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"nothing", [] {}},
      {"an earlier part", [&] { test::write_file(name, "earlier"); }},
      {"a link to a file elsewhere", [&] { fs::create_symlink(outside, name); }},
      {"a dangling link", [&] { fs::create_symlink(dir / "nothing", name); }},
      {"a pipe", [&] { test::make_fifo(name); }},
      {"a socket", [&] { test::make_socket_file(name); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(outside, "outside");
    fs::remove(name);
    c.plant();
    test::expect_no_wait(
        [&] {
          auto file = create_fresh_file(name.string(), 0600);
          ASSERT_TRUE(file);
          const std::string_view text = "new";
          EXPECT_EQ(write_full(*file, std::span(reinterpret_cast<const std::uint8_t*>(text.data()),
                                                text.size())),
                    3u);
        },
        {name});
    const auto status = fs::symlink_status(name);
    EXPECT_EQ(status.type(), fs::file_type::regular);
    // The umask is subtracted from 0600, so this holds only while the umask leaves the owner bits
    // alone.
    EXPECT_EQ(status.permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(test::read_file(name), "new");
    EXPECT_EQ(test::read_file(outside), "outside");
    // The unlink removed the dangling link itself, so the exclusive create never made its target.
    EXPECT_FALSE(fs::exists(dir / "nothing"));
  }

  fs::remove(name);
  // On Linux, unlink refuses a folder with EISDIR, and create_fresh_file passes that error on.
  fs::create_directories(name / "inner");
  EXPECT_EQ(create_fresh_file(name.string(), 0600).error(), EISDIR);
}

}  // namespace
}  // namespace kiv::platform
