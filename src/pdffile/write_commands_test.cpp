/*
 * Drives kiv_write and kiv_pdf_write through run_command with raw bodies and headers. The tests
 * check the reply (the next offset as JSON, or the error text) and what lies on disk: the part
 * file, the target, and the folders the writes make. The WriteCommands fixture ties its own Opened
 * list to the test app in SetUp, so PDFs added by open_pdf are the targets of kiv_pdf_write. Table
 * tests send Refusal cases in a fixed order to prove which check answers first. The last test
 * plants links and special files under a part's name.
 */
#include "pdffile/write_commands.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/pipes_and_sockets.h"
#include "support/test_app.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::reply_error;
using test::reply_json;
using test::run_command;

// The text's bytes as they are, with no terminator added.
Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A request that a write command refuses, with the text it must answer.
struct Refusal {
  // The case's label, printed when an expectation fails.
  const char* name;
  // Sent as the body, so a JSON body checks the "raw body expected" refusal.
  Body body;
  // Each pair is added as a header; headers left out are absent.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string error;
};

class WriteCommands : public ::testing::Test {
 protected:
  // app.opened points into the fixture, so opened_ must live as long as t_.app is used.
  void SetUp() override {
    root_ = t_.root();
    t_.app.opened = &opened_;
  }

  // One kiv_write piece; the header value of "x-kiv-path" is sent as given.
  Reply write(std::string path, std::string at, std::string_view piece, bool last) {
    Headers headers;
    headers.add("x-kiv-path", std::move(path));
    headers.add("x-kiv-at", std::move(at));
    if (last) headers.add("x-kiv-last", "1");
    return run_command(t_.app, "kiv_write", bytes_of(piece), std::move(headers));
  }
  // A null n sends no "x-kiv-n" header at all.
  Reply pdf_write(std::optional<std::string> n, std::string at, std::string_view piece,
                  bool last) {
    Headers headers;
    if (n) headers.add("x-kiv-n", *n);
    headers.add("x-kiv-at", std::move(at));
    if (last) headers.add("x-kiv-last", "1");
    return run_command(t_.app, "kiv_pdf_write", bytes_of(piece), std::move(headers));
  }
  // The file is written before it is merged into the opened list. The path is built on the
  // canonical temp folder, and a later check compares opened_get's answer with this exact string.
  std::string open_pdf(const std::string& name, std::string_view content) {
    const std::string path = (fs::canonical(t_.dir.path()) / name).string();
    test::write_file(path, content);
    opened_merge(opened_, {path});
    return path;
  }

  // Answers only the error text, so a case that succeeds fails the comparison.
  std::string refused(const char* command, const Refusal& c) {
    Headers headers;
    for (const auto& [name, value] : c.headers) headers.add(name, value);
    return reply_error(run_command(t_.app, command, c.body, std::move(headers)));
  }

  test::TestApp t_;
  Opened opened_;
  fs::path root_;
};

// A 1 MiB first piece answers 1048576, the offset the next piece must use. The last 10 bytes sent
// at that offset answer 1048586, and only then is the part moved over the target.
TEST_F(WriteCommands, PiecesBuildThePartAndTheLastReplacesTheTarget) {
  test::write_file(root_ / "plan.pdf", "old content");
  const std::string first(1048576, 'a');
  EXPECT_EQ(reply_json(write("plan.pdf", "0", first, false)), "1048576");
  // Until the last piece the target keeps its old content.
  EXPECT_EQ(read_file(root_ / "plan.pdf"), "old content");
  EXPECT_EQ(fs::file_size(root_ / "plan.pdf.part"), 1048576u);
  EXPECT_EQ(reply_json(write("plan.pdf", "1048576", "0123456789", true)), "1048586");
  EXPECT_EQ(read_file(root_ / "plan.pdf"), first + "0123456789");
  EXPECT_FALSE(fs::exists(root_ / "plan.pdf.part"));

  // One piece with the last mark is a whole transfer; folders on the way are made.
  EXPECT_EQ(reply_json(write("new/deeper/one.bin", "0", "xyz", true)), "3");
  EXPECT_EQ(read_file(root_ / "new/deeper/one.bin"), "xyz");
  // An empty single piece makes an empty file; an empty last piece finishes a transfer.
  EXPECT_EQ(reply_json(write("empty.txt", "0", "", true)), "0");
  EXPECT_EQ(read_file(root_ / "empty.txt"), "");
  EXPECT_EQ(reply_json(write("two.txt", "0", "ab", false)), "2");
  EXPECT_EQ(reply_json(write("two.txt", "2", "", true)), "2");
  EXPECT_EQ(read_file(root_ / "two.txt"), "ab");
}

// The part holds "hello", so 5 is the only offset accepted. Leading zeros still parse (to 3), and
// offsets inside the part, past its end, or at the largest 64-bit value are all refused. None of
// these touches the part or creates the target.
TEST_F(WriteCommands, OutOfOrderPiecesAreRefusedAndLeaveThePart) {
  EXPECT_EQ(reply_json(write("f.txt", "0", "hello", false)), "5");
  struct Case {
    const char* at;
    const char* error;
  } cases[] = {
      {"0000000000000000000000003", "offset does not match"},
      {"6", "offset does not match"},
      {"4", "offset does not match"},
      {"1", "offset does not match"},
      {"18446744073709551615", "offset does not match"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reply_error(write("f.txt", c.at, "XX", true)), c.error) << c.at;
    EXPECT_EQ(read_file(root_ / "f.txt.part"), "hello") << c.at;
    EXPECT_FALSE(fs::exists(root_ / "f.txt")) << c.at;
  }
  EXPECT_EQ(reply_json(write("f.txt", "5", " world", false)), "11");
  // The part is now 11 bytes long, so repeating the piece at 5 no longer matches.
  EXPECT_EQ(reply_error(write("f.txt", "5", " world", false)), "offset does not match");
  // A first piece starts the part over.
  EXPECT_EQ(reply_json(write("f.txt", "0", "new", true)), "3");
  EXPECT_EQ(read_file(root_ / "f.txt"), "new");
  // Without an earlier first piece there is no part to continue.
  EXPECT_EQ(reply_error(write("g.txt", "3", "abc", true)), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(root_ / "g.txt.part"));
}

// The parts are kept apart by their target names, so pieces to two targets may alternate. In round
// 0 the b piece is empty (7 * 0), so its offset stays at 0. At the end a.bin holds
// 1000+1001+1002+1003 = 4006 bytes and b.bin holds 0+7+14+21 = 42.
TEST_F(WriteCommands, InterleavedTransfersToTwoTargets) {
  std::string a, b;
  std::uint64_t at_a = 0, at_b = 0;
  for (int i = 0; i < 4; ++i) {
    const std::string piece_a(1000 + i, static_cast<char>('a' + i));
    const std::string piece_b(7 * i, static_cast<char>('A' + i));
    const bool last = i == 3;
    EXPECT_EQ(reply_json(write("x/a.bin", std::to_string(at_a), piece_a, last)),
              std::to_string(at_a + piece_a.size()));
    EXPECT_EQ(reply_json(write("x/b.bin", std::to_string(at_b), piece_b, last)),
              std::to_string(at_b + piece_b.size()));
    at_a += piece_a.size();
    at_b += piece_b.size();
    a += piece_a;
    b += piece_b;
  }
  EXPECT_EQ(read_file(root_ / "x/a.bin"), a);
  EXPECT_EQ(read_file(root_ / "x/b.bin"), b);
  EXPECT_FALSE(fs::exists(root_ / "x/a.bin.part"));
  EXPECT_FALSE(fs::exists(root_ / "x/b.bin.part"));
}

// The body checks come first, then the path text, then the offset's syntax, and only then does the
// path resolve. So "../a" and a percent-encoded "../a" answer "bad path" even though their offset
// is valid. A non-ASCII path header answers "no path". Offsets with a sign alone, a minus, a space
// or a value past 2^64-1 answer "no offset".
TEST_F(WriteCommands, ChecksComeInOrderWithTheirTexts) {
  const Bytes at_limit(kMaxPieceBytes, 'z');
  const Bytes over_limit(kMaxPieceBytes + 1, 'z');
  const Refusal cases[] = {
      {"json body", Json{{"x-kiv-path", "a"}}, {{"x-kiv-path", "a"}, {"x-kiv-at", "0"}},
       "raw body expected"},
      {"too big before no path", over_limit, {}, "piece too big"},
      {"no path", bytes_of("x"), {{"x-kiv-at", "0"}}, "no path"},
      {"unusable path", bytes_of("x"), {{"x-kiv-path", "\xC3\xA9"}, {"x-kiv-at", "0"}}, "no path"},
      {"no path before no offset", bytes_of("x"), {}, "no path"},
      {"no offset", bytes_of("x"), {{"x-kiv-path", "a"}}, "no offset"},
      {"empty offset", bytes_of("x"), {{"x-kiv-path", "a"}, {"x-kiv-at", ""}}, "no offset"},
      {"sign alone", bytes_of("x"), {{"x-kiv-path", "a"}, {"x-kiv-at", "+"}}, "no offset"},
      {"negative", bytes_of("x"), {{"x-kiv-path", "a"}, {"x-kiv-at", "-1"}}, "no offset"},
      {"space", bytes_of("x"), {{"x-kiv-path", "a"}, {"x-kiv-at", " 0"}}, "no offset"},
      {"overflow", bytes_of("x"), {{"x-kiv-path", "a"}, {"x-kiv-at", "18446744073709551616"}},
       "no offset"},
      {"bad path before offset is used", bytes_of("x"),
       {{"x-kiv-path", "../a"}, {"x-kiv-at", "0"}}, "bad path"},
      {"empty path", bytes_of("x"), {{"x-kiv-path", ""}, {"x-kiv-at", "0"}}, "bad path"},
      {"encoded slash out", bytes_of("x"), {{"x-kiv-path", "%2E%2E%2Fa"}, {"x-kiv-at", "0"}},
       "bad path"},
  };
  for (const auto& c : cases) EXPECT_EQ(refused("kiv_write", c), c.error) << c.name;
  // No refusal made a folder, a part or a target under the root.
  EXPECT_TRUE(fs::is_empty(root_));

  // Exactly 32 MiB is one piece.
  Headers headers;
  headers.add("x-kiv-path", "limit.bin");
  // A leading plus is accepted, and "+0" is offset 0.
  headers.add("x-kiv-at", "+0");
  headers.add("x-kiv-last", "1");
  EXPECT_EQ(reply_json(run_command(t_.app, "kiv_write", at_limit, std::move(headers))),
            "33554432");
  EXPECT_EQ(fs::file_size(root_ / "limit.bin"), kMaxPieceBytes);
}

// Path headers are form-decoded: %20 and '+' become a space, %2B becomes '+', a malformed %ZZ
// stays as written, and '&' ends the name ("a&b.txt" writes the file "a").
TEST_F(WriteCommands, PathDecodingAndTheLastMark) {
  struct Case {
    const char* path_header;
    const char* file;
  } names[] = {
      {"a%20b.txt", "a b.txt"}, {"a+b.txt", "a b.txt"}, {"a b.txt", "a b.txt"},
      {"a%2Bb.txt", "a+b.txt"}, {"a&b.txt", "a"},       {"%ZZ.txt", "%ZZ.txt"},
  };
  for (const auto& c : names) {
    // The body is the header text itself, so the reply is its length.
    EXPECT_EQ(reply_json(write(c.path_header, "0", c.path_header, true)),
              std::to_string(std::string_view(c.path_header).size()));
    EXPECT_EQ(read_file(root_ / c.file), c.path_header) << c.path_header;
  }

  // Only the exact text "1" marks the last piece. Each of these sends offset 0, which starts the
  // part over, so the part exists and the target never appears.
  for (const char* mark : {"true", "01", "1 ", "", " 1", "1\xC2\xA0"}) {
    Headers headers;
    headers.add("x-kiv-path", "mark.txt");
    headers.add("x-kiv-at", "0");
    headers.add("x-kiv-last", mark);
    EXPECT_EQ(reply_json(run_command(t_.app, "kiv_write", bytes_of("m"), std::move(headers))), "1");
    EXPECT_FALSE(fs::exists(root_ / "mark.txt")) << '"' << mark << '"';
    EXPECT_TRUE(fs::exists(root_ / "mark.txt.part")) << '"' << mark << '"';
  }
}

// The rename fails because a non-empty folder holds the target's name. The part stays with all 4
// bytes, and the folder is untouched.
TEST_F(WriteCommands, FailedRenameKeepsTheCompletePart) {
  // A folder with content cannot be replaced by a file.
  fs::create_directories(root_ / "taken/inner");
  EXPECT_EQ(reply_json(write("taken", "0", "da", false)), "2");
  EXPECT_EQ(reply_error(write("taken", "2", "ta", true)), "Is a directory (os error 21)");
  EXPECT_EQ(read_file(root_ / "taken.part"), "data");
  EXPECT_TRUE(fs::is_directory(root_ / "taken/inner"));
  // The part already holds the last piece, so sending it again is refused.
  EXPECT_EQ(reply_error(write("taken", "2", "ta", true)), "offset does not match");
  EXPECT_EQ(read_file(root_ / "taken.part"), "data");
}

// A missing "x-kiv-n", or one that does not parse ("zero", "\x01"), writes to PDF 0, while "+1"
// parses to 1. Only the first piece is checked for "%PDF-"; "not inspected" at offset 5 passes.
TEST_F(WriteCommands, PdfWriteReplacesTheOpenedPdf) {
  const std::string first = open_pdf("first.pdf", "%PDF-old first");
  const std::string second = open_pdf("second.pdf", "%PDF-old second");

  // Without "x-kiv-n", or with an unusable one, the piece goes to PDF 0.
  EXPECT_EQ(reply_json(pdf_write(std::nullopt, "0", "%PDF-1.7 ", false)), "9");
  EXPECT_EQ(reply_json(pdf_write("zero", "9", "body", false)), "13");
  EXPECT_EQ(reply_json(pdf_write("\x01", "13", "", true)), "13");
  EXPECT_EQ(read_file(first), "%PDF-1.7 body");
  EXPECT_FALSE(fs::exists(first + ".part"));

  EXPECT_EQ(reply_json(pdf_write("+1", "0", "%PDF-", false)), "5");
  EXPECT_EQ(reply_json(pdf_write("1", "5", "not inspected", true)), "18");
  EXPECT_EQ(read_file(second), "%PDF-not inspected");
  // The replaced file keeps its number.
  EXPECT_EQ(opened_get(opened_, 1).value_or(""), second);
  EXPECT_EQ(test::reply_bytes(run_command(t_.app, "kiv_pdf_read",
                                          Json{{"n", 1}, {"at", 0}, {"len", 5}})),
            bytes_of("%PDF-"));
}

// The offset is checked before the PDF number, and the number before the magic bytes. With one PDF
// opened, n = 1 already answers "no file". Only a first piece (offset 0) is checked for "%PDF-",
// so a 4-byte or empty piece is refused there, while a later piece fails only because no part
// exists.
TEST_F(WriteCommands, PdfWriteChecksComeInOrder) {
  const std::string pdf = open_pdf("only.pdf", "%PDF-keep");
  const Refusal cases[] = {
      {"json body", Json::object(), {{"x-kiv-at", "0"}}, "raw body expected"},
      {"too big", Bytes(kMaxPieceBytes + 1, '%'), {{"x-kiv-at", "0"}}, "piece too big"},
      {"no offset before no file", bytes_of("%PDF-"), {{"x-kiv-n", "7"}}, "no offset"},
      {"bad offset", bytes_of("%PDF-"), {{"x-kiv-at", "1.0"}}, "no offset"},
      {"n at the count", bytes_of("%PDF-"), {{"x-kiv-at", "0"}, {"x-kiv-n", "1"}}, "no file"},
      {"no file before not a PDF", bytes_of("nope"), {{"x-kiv-at", "0"}, {"x-kiv-n", "9"}},
       "no file"},
      {"four bytes", bytes_of("%PDF"), {{"x-kiv-at", "0"}}, "not a PDF"},
      {"no dash", bytes_of("%PDF1.7"), {{"x-kiv-at", "0"}}, "not a PDF"},
      {"lower case", bytes_of("%pdf-1.7"), {{"x-kiv-at", "0"}}, "not a PDF"},
      {"empty last", bytes_of(""), {{"x-kiv-at", "0"}, {"x-kiv-last", "1"}}, "not a PDF"},
      {"later piece, no part", bytes_of("x"), {{"x-kiv-at", "5"}},
       "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refused("kiv_pdf_write", c), c.error) << c.name;
    // No refusal creates a part or changes the opened PDF.
    EXPECT_FALSE(fs::exists(pdf + ".part")) << c.name;
    EXPECT_EQ(read_file(pdf), "%PDF-keep") << c.name;
  }
}

// What may be found under a part's name when a transfer starts or goes on.
struct PlantedPart {
  const char* name;
  std::function<void(const fs::path& part)> plant;
  // The error text expected for a piece at an offset above 0.
  const char* later_piece_error;  // of a piece at an offset above 0
};

// Each planted object is tried under the part name of a documents-folder file and of an opened
// PDF. A link answers the loop error text instead of being followed, and a pipe or socket answers
// "not a regular file", without blocking. A first piece at offset 0 then writes a new part of its
// own, so the transfer completes and the planted object is gone.
TEST_F(WriteCommands, APartNameHoldingALinkOrSpecialFileIsNeitherFollowedNorWaitedOn) {
  const fs::path outside = t_.dir / "outside.txt";
  const PlantedPart cases[] = {
      {"link to a file outside",
       [&](const fs::path& part) { fs::create_symlink(outside, part); },
       "Too many levels of symbolic links (os error 40)"},
      {"dangling link", [&](const fs::path& part) { fs::create_symlink(t_.dir / "nothing", part); },
       "Too many levels of symbolic links (os error 40)"},
      {"pipe", [](const fs::path& part) { test::make_fifo(part); }, "not a regular file"},
      {"socket", [](const fs::path& part) { test::make_socket_file(part); }, "not a regular file"},
  };
  const std::string pdf = open_pdf("opened.pdf", "%PDF-old");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(outside, "outside");
    const fs::path targets[] = {root_ / "doc.txt", pdf};
    for (const fs::path& target : targets) {
      const fs::path part = target.string() + ".part";
      const auto piece = [&](const char* at, bool last) {
        return target == pdf ? pdf_write("0", at, "%PDF-new", last)
                             : write("doc.txt", at, "%PDF-new", last);
      };
      // The part name is cleared and then planted again for each target, so the two runs stay
      // independent.
      fs::remove(part);
      c.plant(part);
      test::expect_no_wait([&] { EXPECT_EQ(reply_error(piece("8", true)), c.later_piece_error); },
                           {part});
      EXPECT_EQ(read_file(outside), "outside");
      // A first piece starts afresh in a file of its own.
      test::expect_no_wait([&] { EXPECT_EQ(reply_json(piece("0", true)), "8"); }, {part});
      EXPECT_EQ(read_file(target), "%PDF-new");
      // symlink_status sees a dangling link as well, so the check proves nothing at all is left
      // under the part's name.
      EXPECT_FALSE(fs::exists(fs::symlink_status(part)));
      EXPECT_EQ(read_file(outside), "outside");
      EXPECT_FALSE(fs::exists(t_.dir / "nothing"));
    }
  }
}

}  // namespace
}  // namespace kiv
