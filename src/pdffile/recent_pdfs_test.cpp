/*
 * Checks the recent-PDF list from the hashing of a path through its written and read JSON forms to
 * its file on disk. The table tests call the pure functions with fixed inputs. The RecentList
 * fixture runs each test against the file of a test app, reads it back through recent_pdf_load,
 * and writes raw text with store. The tests also show how additions order, de-duplicate and cut
 * the list, and that a failed save leaves the earlier file and no part file behind.
 */
#include "pdffile/recent_pdfs.h"

#include <gtest/gtest.h>

#include "pdffile/path_id.h"
#include "support/pipes_and_sockets.h"
#include "support/test_app.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

// path_id is compared with fixed key texts. Equal text gives an equal key, and an ill-formed byte
// gives the same key as its replacement character.
TEST(RecentPdfs, PathIdIsFnv1aOfTheUtf8Text) {
  struct Case {
    std::string path;
    const char* key;
  } cases[] = {
      {"", "cbf29ce484222325"},
      {"a", "af63dc4c8601ec8c"},
      {"/home/u/Plan \xC3\xA9.pdf", "b039f34f1e190a23"},
      {"/tmp/161.pdf", "0073cb6917d40c76"},
      // Ill-formed bytes hash as U+FFFD.
      {"\xFF", "6f6d661b9658624a"},
      {"\xEF\xBF\xBD", "6f6d661b9658624a"},
  };
  for (const auto& c : cases) EXPECT_EQ(path_id(c.path), c.key) << c.path;
}

TEST(RecentPdfs, WrittenFormIsCompactJson) {
  struct Case {
    Paths paths;
    std::optional<std::string> text;
  } cases[] = {
      {{}, "[]"},
      {{"/a/b.pdf", "/c.pdf"}, R"(["/a/b.pdf","/c.pdf"])"},
      {{"q\"b\\s/"}, R"(["q\"b\\s/"])"},
      {{"\b\t\n\f\r"}, R"(["\b\t\n\f\r"])"},
      {{std::string("\x00\x01\x1f\x7f", 4)}, "[\"\\u0000\\u0001\\u001f\x7f\"]"},
      {{"\xC3\xA9\xF0\x9F\x93\x84"}, "[\"\xC3\xA9\xF0\x9F\x93\x84\"]"},
      {{"/ok.pdf", "/bad\xFF.pdf"}, std::nullopt},
      {{"\xED\xA0\x80"}, std::nullopt},  // an encoded surrogate is no Unicode text
  };
  for (const auto& c : cases) {
    EXPECT_EQ(recent_pdf_text(c.paths), c.text) << (c.text ? *c.text : "<none>");
  }
}

// Only JSON whitespace may surround the one array, so a form feed, a byte-order mark or a comment
// is refused. Escapes are decoded, surrogate pairs included, while a lone surrogate or a raw 0xFF
// byte refuses the whole text. Equal entries are kept as read.
TEST(RecentPdfs, ReadFormAcceptsOneArrayOfStrings) {
  struct Case {
    std::string text;
    std::optional<Paths> paths;
  } cases[] = {
      {"[]", Paths{}},
      {" \t\r\n[ \"a\" ,\n\"b\" ] \n", Paths{"a", "b"}},
      {R"(["\u0041\/\\\"","\ud83d\udcc4"])", Paths{"A/\\\"", "\xF0\x9F\x93\x84"}},
      {R"(["a","a"])", Paths{"a", "a"}},
      {"", std::nullopt},
      {"null", std::nullopt},
      {"[1]", std::nullopt},
      {R"(["a",null])", std::nullopt},
      {R"(["a"] x)", std::nullopt},
      {R"(["a"][])", std::nullopt},
      {R"({"a":"b"})", std::nullopt},
      {R"("a")", std::nullopt},
      {R"(["a",])", std::nullopt},
      {R"(["a" "b"])", std::nullopt},
      {R"(["a")", std::nullopt},
      {"\xEF\xBB\xBF[]", std::nullopt},
      {"\f[]", std::nullopt},
      {"[\"\xFF\"]", std::nullopt},
      {R"(["\ud800"])", std::nullopt},
      {"// c\n[]", std::nullopt},
      {"[[\"a\"]]", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(recent_pdf_parse(c.text), c.paths) << c.text;
}

// file() dereferences the path, so every test here relies on the test app having a config home.
// store writes the text exactly as given.
class RecentList : public ::testing::Test {
 protected:
  std::string file() const { return *recent_pdf_path(t_.app); }
  void store(std::string_view text) { test::write_file(file(), text); }
  Paths load() const { return recent_pdf_load(t_.app); }

  test::TestApp t_;
};

TEST_F(RecentList, LivesInTheConfigFolderOfTheIdentifier) {
  EXPECT_EQ(file(), t_.dir.str() + "/config/com.example.kiv.pdf/recent-pdf.json");
  EXPECT_EQ(load(), Paths{});
  // The folder is made by the first addition.
  recent_pdf_add(t_.app, {"/x/a.pdf"});
  EXPECT_EQ(test::read_file(file()), R"(["/x/a.pdf"])");
  // After a successful save no part file is left next to the list.
  EXPECT_FALSE(fs::exists(file() + ".part"));

  // The copy without a config home has no path, loads nothing and saves nothing, and the first
  // app's file keeps its entry.
  App without = t_.app;
  without.folders.config_home.reset();
  EXPECT_FALSE(recent_pdf_path(without));
  EXPECT_EQ(recent_pdf_load(without), Paths{});
  recent_pdf_add(without, {"/x/b.pdf"});
  EXPECT_EQ(load(), Paths{"/x/a.pdf"});
}

TEST_F(RecentList, AdditionOrderRules) {
  Paths thirty;
  for (int i = 0; i < 30; ++i) thirty.push_back("/p/" + std::to_string(i) + ".pdf");
  Paths forty;
  for (int i = 0; i < 40; ++i) forty.push_back("/q/" + std::to_string(i) + ".pdf");
  Paths thirty_then_new = {"/new.pdf"};
  // 30 entries: the new path, then the first 29 of the old list. The oldest one drops off.
  thirty_then_new.insert(thirty_then_new.end(), thirty.begin(), thirty.end() - 1);

  struct Case {
    const char* name;
    std::optional<Paths> before;  // none: no file
    Paths added;
    Paths after;
  } cases[] = {
      {"front in given order", Paths{"C", "A", "D"}, {"A", "B"}, {"A", "B", "C", "D"}},
      {"twice in one call", std::nullopt, {"A", "B", "A"}, {"A", "B"}},
      {"equal by components", Paths{"/x/a.pdf", "/y.pdf"}, {"/x//a.pdf/"}, {"/x//a.pdf/", "/y.pdf"}},
      {"cut to thirty", thirty, {"/new.pdf"}, thirty_then_new},
      {"nothing added still cuts", forty, {}, Paths(forty.begin(), forty.begin() + 30)},
      {"duplicates of a hand-made file", Paths{"A", "B", "A"}, {"B"}, {"B", "A", "A"}},
  };
  for (const auto& c : cases) {
    // Each case starts with no file; a case whose before is none checks the addition into a
    // missing file.
    fs::remove(file());
    if (c.before) {
      store(*recent_pdf_text(*c.before));
      // A hand-made file lists whole: no cut and no de-duplication on reading.
      EXPECT_EQ(load(), *c.before) << c.name;
    }
    recent_pdf_add(t_.app, c.added);
    EXPECT_EQ(load(), c.after) << c.name;
    // Whatever the stored text was, the saved text is the compact form of the new list.
    EXPECT_EQ(test::read_file(file()), *recent_pdf_text(c.after)) << c.name;
  }
}

TEST_F(RecentList, UnreadableFilesAndUnwritablePaths) {
  // Each unreadable text loads as empty, so an empty addition overwrites it with "[]".
  for (const char* text : {"", "null", "[1]", "[\"a\"] x", "\xEF\xBB\xBF[\"a\"]", "{"}) {
    store(text);
    EXPECT_EQ(load(), Paths{}) << text;
    recent_pdf_add(t_.app, {});
    EXPECT_EQ(test::read_file(file()), "[]") << text;
  }
  // Whitespace and escapes are read, and the next addition writes the compact form.
  store("[ \"\\/a.pdf\" ,\n \"b.pdf\" ]\n");
  recent_pdf_add(t_.app, {});
  EXPECT_EQ(test::read_file(file()), R"(["/a.pdf","b.pdf"])");

  // A path that is no valid UTF-8 cannot be written: the file keeps its content.
  recent_pdf_add(t_.app, {"/c.pdf", "/bad\xFF.pdf"});
  EXPECT_EQ(test::read_file(file()), R"(["/a.pdf","b.pdf"])");
  EXPECT_FALSE(fs::exists(file() + ".part"));
}

// Saving must replace the list without writing through a symbolic link planted at its part name.
// Loading a FIFO at the list's path must return empty without blocking.
TEST_F(RecentList, APipeIsNotWaitedOnAndALinkedPartNotWrittenThrough) {
  store("[\"/x/a.pdf\"]");
  const std::string outside = t_.dir.str() + "/outside.txt";
  test::write_file(outside, "outside");
  fs::create_symlink(outside, file() + ".part");
  recent_pdf_add(t_.app, {"/x/b.pdf"});
  EXPECT_EQ(test::read_file(file()), R"(["/x/b.pdf","/x/a.pdf"])");
  EXPECT_EQ(test::read_file(outside), "outside");

  fs::remove(file());
  test::make_fifo(file());
  test::expect_no_wait([&] { EXPECT_EQ(load(), Paths{}); }, {file()});
}

}  // namespace
}  // namespace kiv
