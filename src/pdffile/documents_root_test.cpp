/*
 * Tests the path rules around the documents root: the relative-path rule and its byte limits, how
 * the root is found, rebuilt and resolved through links, how resolve_in_root treats missing
 * folders and links, and the component-wise containment test. Several tests swap the app's folders
 * or the environment to reach each branch.
 */
#include "pdffile/documents_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "pdffile/download_destination.h"
#include "platform/known_folders.h"
#include "support/test_app.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// An empty expected value marks a case that must fail with "bad path"; for example "a/./b" and
// "a//b/" both clean to "a/b".
TEST(SafeRelPath, Rule) {
  struct Case {
    std::string input;
    std::string expected;  // "" for "bad path"
  } cases[] = {
      {"a\\b", "a/b"}, {"a/b", "a/b"}, {"a//b/", "a/b"}, {"a/./b", "a/b"}, {"a/.", "a"},
      {"", ""}, {"/a", ""}, {"\\a", ""}, {"C:a", ""}, {"C:/a", ""}, {"//server/share/a", ""},
      {"./a", ""}, {".", ""}, {"..", ""}, {"a/../b", ""}, {"a/..", ""},
      {"con", ""}, {"Con.txt", ""}, {"nul.tar.gz", ""}, {"LPT3.log", ""}, {"com1", ""},
      {"x/prn", ""}, {"aux.", ""},
      {"COM5", "COM5"}, {"LPT4", "LPT4"}, {"CONIN$", "CONIN$"}, {"con_1", "con_1"},
      {"console", "console"}, {" con", " con"},
      {".gitignore", ""}, {"a.", ""}, {"a ", ""}, {"a /b", ""}, {"a/b ", ""}, {" a", " a"},
      {"a:b", ""}, {"a*b", ""}, {"a|b", ""}, {"a<b", ""}, {"a>b", ""}, {"a?b", ""}, {"a\"b", ""},
      {"a\x01" "b", ""}, {"a\x7f" "b", ""}, {"a\xc2\x85" "b", ""}, {"a\xc2\x9f" "b", ""},
      {"a\xc2\xa0" "b", "a\xc2\xa0" "b"},
      {"a.b/c.d.e", "a.b/c.d.e"},
      {"1/2/3/4/5/6", "1/2/3/4/5/6"}, {"1/2/3/4/5/6/7", ""}, {"1/2/3/4/5/6/", "1/2/3/4/5/6"},
  };
  for (const auto& c : cases) {
    auto result = safe_rel_path(c.input);
    if (c.expected.empty()) {
      EXPECT_FALSE(result) << c.input;
      if (!result) {
        EXPECT_EQ(result.error().text(), "bad path") << c.input;
      }
    } else {
      EXPECT_EQ(result.value_or("<bad path>"), c.expected) << c.input;
    }
  }
}

TEST(SafeRelPath, Lengths) {
  const std::string name160(160, 'n');
  // 160 bytes is the largest name allowed; 161 is refused.
  EXPECT_TRUE(safe_rel_path(name160));
  EXPECT_FALSE(safe_rel_path(name160 + "n"));
  // Fifty-four euro signs are only 54 characters, but 162 bytes, and the limit counts bytes.
  std::string three_byte;
  for (int i = 0; i < 54; ++i) three_byte += "\xe2\x82\xac";  // 162 bytes
  EXPECT_FALSE(safe_rel_path(three_byte));
  // 400 bytes in three components: 160 + 1 + 160 + 1 + 78.
  const std::string path400 = name160 + "/" + name160 + "/" + std::string(78, 'x');
  ASSERT_EQ(path400.size(), 400u);
  EXPECT_TRUE(safe_rel_path(path400));
  // One byte past 400 fails even though every name is within 160.
  EXPECT_FALSE(safe_rel_path(path400 + "x"));
  // Separators count: 398 bytes of names plus two trailing slashes is 400.
  EXPECT_TRUE(safe_rel_path(name160 + "/" + name160 + "/" + std::string(76, 'x') + "//"));
}

TEST(DocumentsRoot, FallsBackToHomeAndIsMadeAgain) {
  test::TestApp t;
  auto root = documents_root(t.app);
  ASSERT_TRUE(root);
  EXPECT_EQ(*root, t.root().string());
  // The root is looked up afresh on each call, so a removed root is made again by the next one.
  fs::remove_all(t.root());
  EXPECT_EQ(documents_root(t.app).value_or(""), t.root().string());
  EXPECT_TRUE(fs::is_directory(t.root()));

  // Without a documents folder the root is home/KIV; without home as well, the call fails.
  t.app.folders.documents.reset();
  EXPECT_EQ(documents_root(t.app).value_or(""), (fs::canonical(t.dir / "home") / "KIV").string());
  t.app.folders.home.reset();
  EXPECT_EQ(documents_root(t.app).error().text(), "no Documents folder");
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  // Keeps the pointer to name, so it must outlive the object; the old value is saved so it can be
  // restored.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  // Restores the saved value, or removes the variable when none was set before.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(DocumentsRoot, FoldersTheSettingsNameButThatAreNotThereAreNeitherUsedNorMade) {
  test::TestApp t;
  const std::string home = (t.dir / "home").string();
  // The settings name a documents folder and a downloads folder that are never created.
  test::write_file(t.dir / "config/user-dirs.dirs",
                   "XDG_DOCUMENTS_DIR=\"$HOME/Never made\"\nXDG_DOWNLOAD_DIR=\"$HOME/Gone\"\n");
  const ScopedEnv home_env("HOME", home);
  const ScopedEnv config_env("XDG_CONFIG_HOME", (t.dir / "config").string());
  // HOME and XDG_CONFIG_HOME are set first, so the system lookup reads the settings file just
  // written.
  t.app.folders = platform::known_folders_from_system();
  ASSERT_EQ(t.app.folders.documents.value_or(""), home + "/Never made");
  EXPECT_EQ(documents_root(t.app).value_or(""), (fs::canonical(home) / "KIV").string());
  // Falling back does not create the named documents folder.
  EXPECT_FALSE(fs::exists(home + "/Never made"));
  // The named but missing downloads folder gives no destination either.
  EXPECT_EQ(download_destination(t.app.folders.downloads, "/tmp/a.pdf"), std::nullopt);

  // Once the folder is there, it is the documents folder again.
  fs::create_directories(home + "/Never made");
  EXPECT_EQ(documents_root(t.app).value_or(""),
            (fs::canonical(home + "/Never made") / "KIV").string());
}

TEST(DocumentsRoot, ResolvesThroughLinksAndReportsCreationFailures) {
  test::TestApp t;
  fs::create_directories(t.dir / "real");
  fs::create_symlink(t.dir / "real", t.dir / "linked");
  t.app.folders.documents = (t.dir / "linked").string();
  // The documents folder is a link, and the root comes back through its target.
  EXPECT_EQ(documents_root(t.app).value_or(""), (fs::canonical(t.dir / "real") / "KIV").string());

  test::write_file(t.dir / "file", "x");
  t.app.folders.documents = (t.dir / "file").string();
  // With a file in place of the documents folder, making KIV below it fails with the system's
  // text.
  EXPECT_EQ(documents_root(t.app).error().text(), "Not a directory (os error 20)");
}

TEST(ResolveInRoot, CreatesFoldersAndRefusesLinks) {
  test::TestApp t;
  const fs::path root = t.root();
  // Without create the missing parent "x" is "not found"; with create it is made and the path is
  // answered.
  EXPECT_EQ(resolve_in_root(t.app, "x/y.txt", false).error().text(), "not found");
  EXPECT_EQ(resolve_in_root(t.app, "x/y.txt", true).value_or(""), (root / "x/y.txt").string());
  EXPECT_TRUE(fs::is_directory(root / "x"));
  // A missing file in an existing folder is fine: only the folder must exist.
  EXPECT_EQ(resolve_in_root(t.app, "missing.txt", false).value_or(""), (root / "missing.txt").string());
  EXPECT_EQ(resolve_in_root(t.app, "../x", false).error().text(), "bad path");

  test::write_file(root / "target.txt", "x");
  fs::create_symlink(root / "target.txt", root / "inside-link");
  EXPECT_EQ(resolve_in_root(t.app, "inside-link", false).error().text(), "bad path");
  fs::create_symlink(root / "gone", root / "dangling");
  // The link's target need not exist; being a link is enough to be refused.
  EXPECT_EQ(resolve_in_root(t.app, "dangling", false).error().text(), "bad path");

  fs::create_directories(t.dir / "outside");
  fs::create_directory_symlink(t.dir / "outside", root / "out");
  EXPECT_EQ(resolve_in_root(t.app, "out/a.txt", false).error().text(), "bad path");
  // create does not help a path whose parent is a link leading out of the root.
  EXPECT_EQ(resolve_in_root(t.app, "out/a.txt", true).error().text(), "bad path");
  // A folder link that stays inside the root is a folder on the way, not a target.
  fs::create_directory_symlink(root / "x", root / "xl");
  EXPECT_EQ(resolve_in_root(t.app, "xl/y.txt", false).value_or(""), (root / "xl/y.txt").string());
}

TEST(PathInside, ComponentWise) {
  // Equal paths count as inside, "/a/bc" is not below "/a/b", and every absolute path lies below
  // "/".
  EXPECT_TRUE(path_inside("/a/b", "/a/b"));
  EXPECT_TRUE(path_inside("/a/b/c", "/a/b"));
  EXPECT_FALSE(path_inside("/a/bc", "/a/b"));
  EXPECT_FALSE(path_inside("/a", "/a/b"));
  EXPECT_TRUE(path_inside("/a", "/"));
}

}  // namespace
}  // namespace kiv
