/*
 * Tests path comparison, last-name extraction, the PDF-file check and command-line PDF selection.
 * The last two run against real files, folders and links made in a temporary folder.
 */
#include "pdffile/pdf_paths.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

TEST(PdfPaths, SamePathComparesComponents) {
  // ".." is not resolved and a leading "." is kept, so "/a/../b.pdf" differs from "/b.pdf" and
  // "./a" differs from "a"; letter case also matters.
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"/a/b.pdf", "/a/b.pdf", true},       {"/a//b.pdf", "/a/b.pdf", true},
      {"/a/b.pdf/", "/a/b.pdf", true},      {"//a///b.pdf//", "/a/b.pdf", true},
      {"/a/./b.pdf", "/a/b.pdf", true},     {"/a/B.pdf", "/a/b.pdf", false},
      {"a/b.pdf", "/a/b.pdf", false},       {"/a/../b.pdf", "/b.pdf", false},
      {"/a/b.pdf", "/a/b.pdf.part", false}, {"./a", "a", false},
      {"/a b/c", "/a b/c", true},           {"", "", true},
  };
  // Each pair is checked both ways, since same_path must be symmetric.
  for (const auto& c : cases) {
    EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(same_path(c.b, c.a), c.same) << c.b << " vs " << c.a;
  }
}

TEST(PdfPaths, FileName) {
  // "/a/b/." names b because a "." after the start is dropped, while a lone "." stays and has no
  // name.
  struct Case {
    const char* path;
    const char* name;  // nullptr: none
  } cases[] = {
      {"/a/b.pdf", "b.pdf"}, {"/a/b.pdf/", "b.pdf"}, {"/a/b/.", "b"}, {"b.pdf", "b.pdf"},
      {"/", nullptr},        {"", nullptr},          {"/a/..", nullptr}, {".", nullptr},
  };
  for (const auto& c : cases) {
    const auto name = file_name(c.path);
    if (c.name == nullptr) {
      EXPECT_FALSE(name) << c.path;
    } else {
      EXPECT_EQ(name.value_or("<none>"), c.name) << c.path;
    }
  }
}

class PdfFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::canonical(dir_.path());
    // The names cover an upper-case and a mixed-case extension, a name that is only an extension,
    // two dots, a name holding U+FFFD and one holding the byte \xFF.
    for (const char* name : {"A.PDF", "report.pdf", "mixed.pDf", ".pdf", "z.pdfx", "b.dat",
                             "a.pd", "two.dots.pdf", "\xEF\xBF\xBD.pdf", "bad\xFF.pdf"}) {
      test::write_file(base_ / name, "%PDF-1.7");
    }
    fs::create_directories(base_ / "x.pdf");
    // link.pdf points at b.dat: the extension is taken from the link's own name, and following the
    // link finds a regular file.
    fs::create_symlink(base_ / "b.dat", base_ / "link.pdf");
    fs::create_directory_symlink(base_ / "x.pdf", base_ / "dirlink.pdf");
    fs::create_symlink(base_ / "gone", base_ / "dangling.pdf");
  }
  std::string at(const std::string& name) const { return (base_ / name).string(); }

  test::TempDir dir_;
  fs::path base_;
};

TEST_F(PdfFiles, IsPdfFileNeedsTheExtensionAndAFile) {
  // Folders, dangling links, missing files, wrong extensions, a trailing separator after a file
  // and an embedded NUL are all refused.
  struct Case {
    std::string path;
    bool pdf;
  } cases[] = {
      {at("A.PDF"), true},         {at("report.pdf"), true},    {at("mixed.pDf"), true},
      {at("two.dots.pdf"), true},  {at("link.pdf"), true},      {at("x.pdf"), false},
      {at("dirlink.pdf"), false},  {at("dangling.pdf"), false}, {at("missing.pdf"), false},
      {at(".pdf"), false},         {at("z.pdfx"), false},       {at("a.pd"), false},
      {at("b.dat"), false},        {at("report.pdf/"), false},
      {at("report.pdf") + std::string(1, '\0') + "x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_pdf_file(c.path), c.pdf) << c.path;
}

TEST_F(PdfFiles, CommandLinePicksCanonicalPdfsInOrderWithDuplicates) {
  fs::create_directories(base_ / "sub");
  const std::vector<std::string> args = {
      "/usr/bin/kiv-pdf", "report.pdf", at("report.pdf"), "sub/../A.PDF", "x.pdf",
      "missing.pdf",      ".pdf",       "z.pdfx",         "link.pdf",     "--help",
      "bad\xFF.pdf",      "\xFF.pdf",   "",
  };
  // In canonical form, "sub/../A.PDF" resolves to A.PDF and link.pdf to its target b.dat. The
  // folder, missing, wrong-extension, option and empty arguments are dropped, and the repeated
  // report.pdf stays.
  const std::vector<std::string> expected = {
      at("report.pdf"), at("report.pdf"), at("A.PDF"), at("b.dat"),
      // Arguments are read as UTF-8 text: the file bad\xFF.pdf cannot be named,
      // and \xFF.pdf names the file whose name holds U+FFFD instead.
      at("\xEF\xBF\xBD.pdf"),
  };
  EXPECT_EQ(cli_pdf_paths(args, base_.string()), expected);
  // A working folder with a trailing separator joins to the same paths.
  EXPECT_EQ(cli_pdf_paths(args, base_.string() + "/"), expected);
  EXPECT_EQ(forwarded_pdf_paths(args, base_.string()), expected);
  // The program path is never taken, whatever it names.
  EXPECT_TRUE(cli_pdf_paths({at("report.pdf")}, base_.string()).empty());
  EXPECT_TRUE(cli_pdf_paths({}, base_.string()).empty());
}

}  // namespace
}  // namespace kiv
