/*
 * Checks where download_destination sends a download: the proposed path's last name inside an
 * existing Downloads folder, "KIV-download" when that path has no name, and no destination when
 * the folder is absent, missing or a dangling link.
 */
#include "pdffile/download_destination.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

TEST(DownloadDestination, TakesTheProposedNameIntoDownloads) {
  test::TempDir dir;
  const std::string downloads = dir.str() + "/Downloads";
  fs::create_directories(downloads);
  struct Case {
    std::string proposed, expected;
  } cases[] = {
      {"/tmp/x/report (1).pdf", "/report (1).pdf"},
      {"report.pdf", "/report.pdf"},
      {"/tmp/x/dir/", "/dir"},
      {"/tmp/x/a/.", "/a"},
      {"", "/KIV-download"},
      {"/", "/KIV-download"},
      {"/tmp/..", "/KIV-download"},
      {".", "/KIV-download"},
  };
  // A trailing slash or "." still yields the last name, while "", "/", "/tmp/.." and "." have
  // none.
  for (const auto& c : cases) {
    EXPECT_EQ(download_destination(downloads, c.proposed), downloads + c.expected) << c.proposed;
  }
}

TEST(DownloadDestination, WithoutADownloadsFolderTheWebViewChooses) {
  test::TempDir dir;
  fs::create_symlink(dir / "nothing", dir / "dangling");
  for (const std::optional<std::string>& downloads :
       {std::optional<std::string>(), std::optional((dir / "never made").string()),
        std::optional((dir / "dangling").string())}) {
    EXPECT_EQ(download_destination(downloads, "/tmp/x/a.pdf"), std::nullopt)
        << downloads.value_or("<none>");
  }
  // The missing folder is not created.
  EXPECT_FALSE(fs::exists(dir / "never made"));
}

}  // namespace
}  // namespace kiv
