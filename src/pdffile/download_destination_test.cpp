#include "pdffile/download_destination.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

TEST(DownloadDestination, TakesTheProposedNameIntoDownloads) {
  struct Case {
    std::string proposed, expected;
  } cases[] = {
      {"/tmp/x/report (1).pdf", "/home/u/Downloads/report (1).pdf"},
      {"report.pdf", "/home/u/Downloads/report.pdf"},
      {"/tmp/x/dir/", "/home/u/Downloads/dir"},
      {"/tmp/x/a/.", "/home/u/Downloads/a"},
      {"", "/home/u/Downloads/KIV-download"},
      {"/", "/home/u/Downloads/KIV-download"},
      {"/tmp/..", "/home/u/Downloads/KIV-download"},
      {".", "/home/u/Downloads/KIV-download"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(download_destination(std::string("/home/u/Downloads"), c.proposed), c.expected) << c.proposed;
  }
  EXPECT_EQ(download_destination(std::nullopt, "/tmp/x/a.pdf"), "/tmp/x/a.pdf");
}

}  // namespace
}  // namespace kiv
