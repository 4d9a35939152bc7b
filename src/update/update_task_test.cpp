/*
 * Tests for update_task, run end to end against a local HTTP server that offers a package signed
 * with a real minisign key, with fake dialogs, a fake main window and fake package tools. TaskRun
 * builds that world: the announced version is 1.3.0 while the query path shows the running copy as
 * 1.2.2. Its run() wires recording hooks and calls update_task synchronously with no wait. Each
 * test then compares the dialog log, the hook events, the titles the window was given and the
 * server's requests. Table-driven tests build a fresh TaskRun per case, so no server, file or fake
 * state leaks between cases.
 */
#include "update/update_task.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "pdffile/opened.h"
#include "support/http_test_server.h"
#include "support/minisign_key.h"
#include "support/package_tools.h"
#include "support/test_app.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::http_route;
using test::HttpRoute;
using test::HttpTestServer;

const std::string kName = "KIV PDF";
// The expected progress title: name, middle dot, "Updating…", the number and " %". For example,
// pct(42) gives "KIV PDF · Updating… 42 %"; mb() is the same shape with " MB" for downloads of
// unknown size.
std::string pct(int n) { return kName + " \u00b7 Updating\u2026 " + std::to_string(n) + " %"; }
std::string mb(int n) { return kName + " \u00b7 Updating\u2026 " + std::to_string(n) + " MB"; }
const std::string kInstalling = kName + " \u00b7 Installing the update\u2026";
// The fake window's initial title, which is what a restored title must equal.
const std::string kStartTitle = "KIV PDF";

// Answers the offer as told and records every dialog.
class FakeDialogs final : public Dialogs {
 public:
  explicit FakeDialogs(bool agree) : agree_(agree) {}
  // Records the dialog as one '|'-joined line (title, text, icon as info or warning, both button
  // labels) and returns the fixed answer. The lock serialises writes to log.
  bool ask(const std::string& title, const std::string& text, DialogIcon icon,
           const std::string& yes, const std::string& no) override {
    std::lock_guard lock(mutex_);
    log.push_back("ask|" + title + "|" + text + "|" + (icon == DialogIcon::kInfo ? "info" : "warning") +
                  "|" + yes + "|" + no);
    return agree_;
  }
  void warn(const std::string& title, const std::string& text) override {
    std::lock_guard lock(mutex_);
    log.push_back("warn|" + title + "|" + text);
  }
  // Always declines; the update flow is given no folder.
  std::optional<std::string> pick_folder(const std::string&) override { return std::nullopt; }

  std::vector<std::string> log;

 private:
  std::mutex mutex_;
  bool agree_;
};

// The main window's title; reading or setting it can be made to fail.
class FakeWindow final : public MainWindowAccess {
 public:
  bool exists() override { return exists_; }
  // An unreadable title returns nullopt, so the task has nothing saved to restore; the "title
  // unreadable" case therefore ends on the last progress title.
  std::optional<std::string> title() override {
    if (!readable_) return std::nullopt;
    std::lock_guard lock(mutex_);
    return title_;
  }
  // Every attempt is recorded before writable_ is checked. Failed writes still appear in titles
  // while title_ keeps its old value, which the "titles cannot be set" case relies on.
  Result<void> set_title(const std::string& title) override {
    std::lock_guard lock(mutex_);
    titles.push_back(title);
    if (!writable_) return fail("cannot set the title");
    title_ = title;
    return {};
  }
  void bring_to_front() override {}
  void run_script(const std::string&) override {}

  // Switches that tests flip before run() to make the window missing, unreadable or read-only.
  bool exists_ = true;
  bool readable_ = true;
  bool writable_ = true;
  std::vector<std::string> titles;  // every title the task set, in order

 private:
  std::mutex mutex_;
  std::string title_ = kStartTitle;
};

// Ordered record of the hook calls (clean-up, installer start, exit, restart), so tests can check
// their order.
struct Events {
  std::mutex mutex;
  std::vector<std::string> log;
  void add(const std::string& e) {
    std::lock_guard lock(mutex);
    log.push_back(e);
  }
};

// One run of the task against a real server with a package signed by a real
// minisign key.
struct TaskRun {
  HttpTestServer server;
  test::MinisignKey key;
  test::TestApp test;
  FakeWindow window;
  Events events;
  // "MZ" followed by 250000 bytes. The leading "MZ" passes the installer's format check, while a
  // body like "not a package" fails it with "invalid updater binary format".
  std::string package = "MZ" + std::string(250000, 'i');

  // dialogs is declared after the members used here, but it is initialised in the init list before
  // the body takes its address. server is declared first, so server.url already works.
  explicit TaskRun(bool agree) : dialogs(agree) {
    // The task fills the placeholders; the query route below shows they become linux, kUpdateArch
    // and the running version 1.2.2.
    test.config.update_endpoint = server.url("/update/{{target}}/{{arch}}/{{current_version}}");
    test.config.update_pubkey = key.pubkey_base64();
    test.config.deb_package = "kiv-pdf";
    test.app.dialogs = &dialogs;
    test.app.main_window = &window;
    test::write_file(test.dir / "package", package);
    // The trusted comment carries the version. It must match the announced one, or verification
    // fails, as the "signed for another version" case shows.
    announce("1.3.0", key.sign(package, "timestamp:1\tversion:1.3.0"));
    HttpRoute download = http_route(200);
    download.body_file = (test.dir / "package").string();
    // With 64 KiB chunks, the 250002-byte package arrives in four pieces: three full ones and
    // 53394 bytes. This gives several rising progress titles.
    download.chunk = 65536;
    server.route("/package", download);
  }

  void announce(const std::string& version, const std::string& signature) {
    // The answer maps the "linux-<arch>" platform to the package URL and signature. Calling
    // announce again re-routes the query path, which the cases that announce another version rely
    // on.
    const Json body = {{"version", version},
                       {"platforms",
                        {{std::string("linux-") + kUpdateArch,
                          {{"url", server.url("/package")}, {"signature", signature}}}}}};
    server.route("/update/linux/" + std::string(kUpdateArch) + "/1.2.2", http_route(200, body.dump()));
  }

  // The installer start and the restart log only the last argument. "plan.pdf" at the end shows
  // the program's arguments were passed through.
  void run() {
    UpdateTaskOptions options;
    options.wait = 0s;
    options.args = {"/opt/kiv/kiv-pdf", "plan.pdf"};
    test.app.cleanup_before_exit = [this] { events.add("cleanup"); };
    options.hooks.start_installer = [this](const InstallerStart& s) -> Result<void> {
      events.add("start " + s.args.back());
      if (start_failure) return fail(*start_failure);
      return {};
    };
    options.hooks.exit_process = [this] { events.add("exit"); };
    // options.hooks is replaced by what the fake package tools build from the recording hooks, so
    // both the recorders and the package fakes are in place.
    options.hooks = tools.hooks(options.hooks);
    // When real_restart is set, restart stays empty, so the process's own restart runs. That
    // restart must fail here, and its failure is what the test sees.
    if (!real_restart) {
      options.restart = [this](const std::string& program, const std::vector<std::string>& args) {
        events.add("restart " + (program.empty() ? std::string("itself") : program) + " " +
                   args.back());
      };
    }
    update_task(test.app, options);
  }

  // Counts only package requests; each matching path adds the bool's value of 1.
  std::size_t downloads() {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r["path"] == "/package";
    return n;
  }

  FakeDialogs dialogs;
  test::FakePackageTools tools;
  std::optional<std::string> start_failure;
  bool real_restart = false;  // the process's own restart, which must fail here
};

// The exact offer: both versions, the info icon, and "Update now" and "Later" as the buttons.
const std::string kOffer =
    "ask|KIV PDF update|KIV PDF 1.3.0 is ready. You have 1.2.2.\n\nThe update downloads now and "
    "its progress shows in the window title. Then KIV PDF closes, updates and opens again by "
    "itself.\n\nSave your work before you start.|info|Update now|Later";

// Every warning after agreement starts with this shared text; only the cause after the blank line
// differs.
std::string failure(const std::string& text) {
  return "warn|KIV PDF update|The update did not finish. KIV PDF keeps working as it is and will "
         "try again next time it opens.\n\n" +
         text;
}

TEST(UpdateTask, AnAgreedUpdateDownloadsVerifiesAndInstalls) {
  TaskRun run(true);
  run.run();
  EXPECT_EQ(run.dialogs.log, std::vector<std::string>{kOffer});
  // Clean-up runs before the installer starts, exit follows it, and the restart comes last.
  EXPECT_EQ(run.events.log,
            (std::vector<std::string>{"cleanup", "start plan.pdf", "exit", "restart itself plan.pdf"}));
  // The titles of the whole download: rising percentages written once each,
  // ending at 100, then the installing title; the saved title stays unused.
  const auto& titles = run.window.titles;
  ASSERT_GE(titles.size(), 3u);
  EXPECT_EQ(titles.back(), kInstalling);
  EXPECT_EQ(titles[titles.size() - 2], pct(100));
  int last = -1;
  // The loop stops before the installing title. substr drops the fixed prefix and stoi reads the
  // leading digits, ignoring " %". Requiring an exact pct(n) format and strictly rising n shows
  // each percentage was written once.
  for (std::size_t i = 0; i + 1 < titles.size(); ++i) {
    const auto number = titles[i].substr(kName.size() + std::string(" \u00b7 Updating\u2026 ").size());
    const int n = std::stoi(number);
    EXPECT_EQ(titles[i], pct(n));
    EXPECT_GT(n, last) << titles[i];
    last = n;
  }
}

// A copy that a Debian package installed asks for the package first and
// restarts into the program file the package installed; any other copy takes
// the plain entry.
TEST(UpdateTask, TheInstallerKindChoosesAndInstallsThePackage) {
  // An ar archive whose first member is debian-binary with "2.0", padded with 100000 bytes, so the
  // fake tools take it for a Debian package.
  const std::string deb =
      "!<arch>\ndebian-binary   1765900000  0     0     100644  4         `\n2.0\n" +
      std::string(100000, 'd');
  const std::string not_authorised =
      "The update was not authorised: the password was not accepted, the request was cancelled, "
      "or this account is not allowed to install software.";
  const std::string no_agent =
      "Error creating textual authentication agent: Error opening current controlling terminal for "
      "the process (`/dev/tty'): No such device or address";
  const std::string no_pkexec =
      "The update needs pkexec to ask for your permission, and pkexec is not installed. Install "
      "the package pkexec to get updates.";
  // One installer scenario: its config kind, its package-tool setup, and the events, dialogs,
  // download count and closing titles to expect.
  struct Case {
    const char* name;
    std::optional<std::string> kind;
    std::function<void(test::FakePackageTools&)> setup;
    std::vector<std::string> events;
    std::vector<std::string> dialogs;
    std::size_t downloads;
    std::vector<std::string> last_titles;  // the end of the titles the task set
    // The program file the package installs; a missing one makes the
    // process's own restart fail.
    std::string program = "/usr/bin/kiv-pdf";
  } cases[] = {
      {"package installed",
       "deb",
       [](auto&) {},
       {"cleanup", "restart /usr/bin/kiv-pdf plan.pdf"},
       {kOffer},
       1,
       {pct(100), kInstalling}},
      {"waiting for another package tool",
       "deb",
       [](auto& t) {
         // Output arrives in two pieces. The cache-lock message switches the title to "Waiting for
         // another package tool…", and the next output switches it back to installing.
         t.install_output = {
             "Waiting for cache lock: Could not get lock x. It is held by process 7 (apt)...",
             "\nReading package lists...\n"};
       },
       {"cleanup", "restart /usr/bin/kiv-pdf plan.pdf"},
       {kOffer},
       1,
       {pct(100), kInstalling, kName + " \u00b7 Waiting for another package tool\u2026",
        kInstalling}},
      {"prompt dismissed",
       "deb",
       [](auto& t) {
         // Exit status 126 with no output is reported as not authorised. The title is restored and
         // nothing restarts.
         t.install_status = 126;
         t.install_output = {};
       },
       {},
       {kOffer, failure(not_authorised)},
       1,
       {pct(100), kInstalling, kStartTitle}},
      {"no authentication agent: the package is kept",
       "deb",
       [&](auto& t) {
         // Status 127 with the agent error on stderr gets its own message. That message quotes the
         // error and gives the kept package's path under the data folder, named
         // "<name>-<version>.deb", with the apt command to install it.
         t.install_status = 127;
         t.install_output = {};
         t.install_error = no_agent + "\n";
       },
       {},
       {kOffer, failure("No authentication agent is running to ask for your password, so the "
                        "update could not be authorised. Desktops start one when you log in.\n" +
                        no_agent +
                        "\n\nThe update is kept as <data>/com.example.kiv.pdf/update/KIV "
                        "PDF-1.3.0.deb. To install it, run this in a terminal:\nsudo apt install "
                        "'<data>/com.example.kiv.pdf/update/KIV PDF-1.3.0.deb'")},
       1,
       {pct(100), kInstalling, kStartTitle}},
      // The new files are in place, so the program will not try again as it
      // is: the warning says the package system needs finishing.
      {"package left part-way",
       "deb",
       [](auto& t) {
         // Status 100 while the tools report the package going from installed 1.2.2 to
         // half-configured 1.3.0. The warning quotes the failing script line and asks for "dpkg
         // --configure -a" instead of promising another try.
         t.install_status = 100;
         t.install_output = {"Setting up kiv-pdf (1.3.0) ...\ndpkg: error processing package "
                             "kiv-pdf (--configure):\n installed kiv-pdf package "
                             "post-installation script subprocess returned error exit status 1\n"};
         t.install_error = "E: Sub-process /usr/bin/dpkg returned an error code (1)\n";
         t.installed_before = "install ok installed\n1.2.2\n";
         t.installed = "install ok half-configured\n1.3.0\n";
       },
       {},
       {kOffer,
        "warn|KIV PDF update|The update did not finish, and the package system needs finishing. "
        "KIV PDF goes on as it is until you close it.\n\nThe package's installation script "
        "failed.\ninstalled kiv-pdf package post-installation script subprocess returned error "
        "exit status 1\n\nkiv-pdf 1.3.0 is unpacked but not set up, so KIV PDF's files are "
        "already those of version 1.3.0. To finish setting it up, run this in a terminal:\nsudo "
        "dpkg --configure -a"},
       1,
       {pct(100), kInstalling, kStartTitle}},
      // The update cannot be installed: found before anything is downloaded.
      {"no pkexec",
       "deb",
       [](auto& t) { t.pkexec_found = false; },
       {},
       {kOffer, failure(no_pkexec)},
       0,
       {}},
      {"installed program missing",
       "deb",
       [](auto&) {},
       {"cleanup"},
       {kOffer, failure("KIV PDF could not start again as /nonexistent/kiv-pdf: No such file or "
                        "directory (os error 2). Start it again yourself.")},
       1,
       {pct(100), kInstalling, kStartTitle},
       "/nonexistent/kiv-pdf"},
      {"no installer kind",
       std::nullopt,
       [](auto&) {},
       {"cleanup", "start plan.pdf", "exit", "restart itself plan.pdf"},
       {kOffer},
       1,
       {pct(100), kInstalling}},
  };
  // Each case also offers the plain package, so "no installer kind" shows that a missing kind
  // takes the plain entry and its installer start.
  for (const auto& c : cases) {
    TaskRun run(true);
    run.test.config.installer_kind = c.kind;
    run.test.config.package_program = c.program;
    // Only a program path other than the default uses the process's own restart, which fails for
    // the missing file and yields the restart warning.
    run.real_restart = c.program != "/usr/bin/kiv-pdf";
    c.setup(run.tools);
    test::write_file(run.test.dir / "package.deb", deb);
    HttpRoute download = http_route(200);
    download.body_file = (run.test.dir / "package.deb").string();
    run.server.route("/package.deb", download);
    const std::string key = std::string("linux-") + kUpdateArch;
    // The answer offers both a "-deb" entry and the plain one, each signed over its own bytes; the
    // config kind picks between them.
    const Json body = {
        {"version", "1.3.0"},
        {"platforms",
         {{key + "-deb", {{"url", run.server.url("/package.deb")}, {"signature", run.key.sign(deb)}}},
          {key, {{"url", run.server.url("/package")}, {"signature", run.key.sign(run.package)}}}}}};
    run.server.route("/update/linux/" + std::string(kUpdateArch) + "/1.2.2", http_route(200, body.dump()));
    run.run();
    EXPECT_EQ(run.events.log, c.events) << c.name;
    std::vector<std::string> dialogs = c.dialogs;
    // Expected texts name the data folder as "<data>". Each occurrence, six characters long, is
    // replaced with this run's data folder before comparing.
    for (auto& text : dialogs) {
      const std::string data = run.test.app.folders.data_home.value();
      for (auto at = text.find("<data>"); at != std::string::npos; at = text.find("<data>")) {
        text.replace(at, 6, data);
      }
    }
    EXPECT_EQ(run.dialogs.log, dialogs) << c.name;
    // Every request but the query downloads a package.
    EXPECT_EQ(run.server.requests().size() - 1, c.downloads) << c.name;
    const auto& titles = run.window.titles;
    ASSERT_GE(titles.size(), c.last_titles.size()) << c.name;
    // Only the tail of the titles is compared, because the number of progress steps depends on
    // chunking.
    EXPECT_EQ(std::vector<std::string>(titles.end() - c.last_titles.size(), titles.end()),
              c.last_titles)
        << c.name;
    if (c.downloads == 0) {
      EXPECT_EQ(titles, std::vector<std::string>()) << c.name;
    }
  }
}

// Declining, an unchanged version, a server error, an unreachable server and an empty endpoint all
// end silently: no title, no hook, no download. Only "later" shows the offer.
TEST(UpdateTask, NothingVisibleWithoutAnAgreedUpdate) {
  struct Case {
    const char* name;
    bool agree;
    std::function<void(TaskRun&)> setup;
    std::vector<std::string> dialogs;
  } cases[] = {
      {"later", false, [](TaskRun&) {}, {kOffer}},
      {"same version", true, [](TaskRun& r) { r.announce("1.2.2", "s"); }, {}},
      {"server error", true,
       [](TaskRun& r) { r.server.route("/update/linux/" + std::string(kUpdateArch) + "/1.2.2", http_route(500)); },
       {}},
      {"unreachable server", true,
       [](TaskRun& r) { r.test.config.update_endpoint = "http://127.0.0.1:1/u"; }, {}},
      {"no endpoint", true, [](TaskRun& r) { r.test.config.update_endpoint = ""; }, {}},
  };
  for (const auto& c : cases) {
    TaskRun run(c.agree);
    c.setup(run);
    run.run();
    EXPECT_EQ(run.dialogs.log, c.dialogs) << c.name;
    EXPECT_EQ(run.window.titles, std::vector<std::string>()) << c.name;
    EXPECT_EQ(run.events.log, std::vector<std::string>()) << c.name;
    EXPECT_EQ(run.downloads(), 0u) << c.name;
  }
}

// A package kept for installing by hand goes at the next start that finds
// it installed, whether or not an update is offered; until then it stays.
TEST(UpdateTask, AKeptPackageGoesOnceInstalled) {
  struct Case {
    const char* name;
    std::string installed;
    bool offered;
    bool stays;
  } cases[] = {
      {"installed, nothing newer", "install ok installed\n1.2.5\n", false, false},
      {"installed, a newer update", "install ok installed\n1.2.5\n", true, false},
      {"not installed yet", "install ok installed\n1.2.2\n", false, true},
  };
  for (const auto& c : cases) {
    // Declining the offer keeps downloads and installs out, so the only change to check is the
    // kept file.
    TaskRun run(false);
    const fs::path kept =
        fs::path(run.test.app.folders.data_home.value()) / "com.example.kiv.pdf" / "update";
    test::write_file(kept / "KIV PDF-1.2.5.deb", "package");
    // The status line and version the fake tools report. 1.2.5 matches the kept file's version, so
    // the file is removed; 1.2.2 does not, so it stays.
    run.tools.installed = c.installed;
    // Announcing the running version means no update is offered.
    if (!c.offered) run.announce("1.2.2", "s");
    run.run();
    EXPECT_EQ(run.dialogs.log, c.offered ? std::vector<std::string>{kOffer} : std::vector<std::string>())
        << c.name;
    EXPECT_EQ(fs::exists(kept / "KIV PDF-1.2.5.deb"), c.stays) << c.name;
  }
}

// A package that dpkg holds part-way blocks every install until the package
// system is finished: the start offers nothing, asks the server nothing, and
// says what to run once; a later start with the same state stays silent.
TEST(UpdateTask, AnUnfinishedPackageSystemIsToldOnceAndNothingIsOffered) {
  TaskRun run(true);
  const fs::path kept =
      fs::path(run.test.app.folders.data_home.value()) / "com.example.kiv.pdf" / "update";
  test::write_file(kept / "KIV PDF-1.3.0.deb", "package");
  // A package dpkg holds half-installed. The task warns with both commands in order, sends no
  // query and sets no title.
  run.tools.installed = "install reinstreq half-installed\n1.2.2\n";
  run.run();
  const std::string path = (kept / "KIV PDF-1.3.0.deb").string();
  EXPECT_EQ(run.dialogs.log,
            std::vector<std::string>{
                "warn|KIV PDF update|An earlier update did not finish, and the package system "
                "needs finishing before KIV PDF can be updated again.\n\nkiv-pdf 1.2.2 is only "
                "partly installed, so some of KIV PDF's files may have changed. The update is kept "
                "as " +
                path +
                ". To finish the package system and then install the update, run these in a "
                "terminal, one after the other:\nsudo dpkg --configure -a\nsudo apt install '" +
                path + "'"});
  EXPECT_EQ(run.server.requests().size(), 0u);
  EXPECT_EQ(run.window.titles, std::vector<std::string>());

  // A second run on the same fixture must stay silent and keep the package, so the warning is
  // shown once only.
  run.dialogs.log.clear();
  run.run();
  EXPECT_EQ(run.dialogs.log, std::vector<std::string>());
  EXPECT_EQ(run.server.requests().size(), 0u);
  EXPECT_TRUE(fs::exists(kept / "KIV PDF-1.3.0.deb"));
}

// The restart opens what this run had open: the PDFs of its own command line
// and those later launches handed over, in the order they came, each once.
TEST(UpdateTask, TheRestartOpensEveryPdfTheRunWasHanded) {
  TaskRun run(true);
  // Duplicates are dropped as paths are merged; "/docs//a.pdf" counts as "/docs/a.pdf", so the
  // expected list has it once.
  Opened opened({"/docs/a.pdf", "/docs/a.pdf"});
  opened_merge(opened, {"/docs/b.pdf", "/docs//a.pdf", "/docs/c d.pdf"});
  run.test.app.opened = &opened;
  std::vector<std::string> restarted;
  UpdateTaskOptions options;
  options.wait = 0s;
  // The command-line arguments after the program path do not reach the restart. Only the program
  // path is kept, followed by the opened PDFs in arrival order.
  options.args = {"/opt/kiv/kiv-pdf", "a.pdf", "a.pdf", "notes.txt"};
  options.hooks = run.tools.hooks();
  options.hooks.start_installer = [](const InstallerStart&) -> Result<void> { return {}; };
  options.hooks.exit_process = [] {};
  options.restart = [&](const std::string&, const std::vector<std::string>& args) {
    restarted = args;
  };
  update_task(run.test.app, options);
  EXPECT_EQ(restarted, (std::vector<std::string>{"/opt/kiv/kiv-pdf", "/docs/a.pdf", "/docs/b.pdf",
                                                 "/docs/c d.pdf"}));
}

TEST(UpdateTask, FailuresAfterTheOfferRestoreTheTitleAndWarn) {
  struct Case {
    const char* name;
    std::function<void(TaskRun&)> setup;
    std::string warning;
    std::vector<std::string> titles;  // empty: only the tail is checked below
    std::string final_title;
    std::vector<std::string> events;
  } cases[] = {
      {"download not found",
       [](TaskRun& r) { r.server.route("/package", http_route(404)); },
       failure("Download request failed with status: 404 Not Found"),
       {kStartTitle},
       kStartTitle,
       {}},
      {"tampered package",
       [](TaskRun& r) { r.announce("1.3.0", r.key.sign(r.package + "x")); },
       failure("The signature verification failed"),
       {},
       kStartTitle,
       {}},
      {"signed for another version",
       [](TaskRun& r) { r.announce("1.3.0", r.key.sign(r.package, "version:1.2.9")); },
       failure("The update was signed for version 1.2.9 but the update endpoint announced version "
               "1.3.0. The endpoint response may have been tampered with to force installing a "
               "different release."),
       {},
       kStartTitle,
       {}},
      {"installer refused",
       [](TaskRun& r) { r.start_failure = "no application is associated with the installer"; },
       failure("no application is associated with the installer"),
       {},
       kStartTitle,
       {"cleanup", "start plan.pdf"}},
      {"title unreadable",
       [](TaskRun& r) {
         // With the title unreadable and a body that fails the format check, nothing was saved to
         // restore, so the last progress title stays.
         r.window.readable_ = false;
         r.server.route("/package", http_route(200, "not a package"));
         r.announce("1.3.0", r.key.sign("not a package"));
       },
       failure("invalid updater binary format"),
       {},
       pct(100),
       {}},
      {"no window",
       [](TaskRun& r) {
         // Without a window, no title is set at all, not even a restore, which is checked below.
         r.window.exists_ = false;
         r.server.route("/package", http_route(503));
       },
       failure("Download request failed with status: 503 Service Unavailable"),
       {},
       kStartTitle,
       {}},
      {"titles cannot be set",
       [](TaskRun& r) {
         // A 404 sets no progress title, so the only attempt is the restore. It is recorded even
         // though it fails.
         r.window.writable_ = false;
         r.server.route("/package", http_route(404));
       },
       failure("Download request failed with status: 404 Not Found"),
       {kStartTitle},
       kStartTitle,
       {}},
  };
  for (const auto& c : cases) {
    TaskRun run(true);
    c.setup(run);
    run.run();
    EXPECT_EQ(run.dialogs.log, (std::vector<std::string>{kOffer, c.warning})) << c.name;
    EXPECT_EQ(run.events.log, c.events) << c.name;
    // Reading the title back goes through the same switch, so an unreadable window yields nullopt.
    EXPECT_EQ(run.window.title(), run.window.readable_ ? std::optional(c.final_title) : std::nullopt)
        << c.name;
    if (!c.titles.empty()) {
      EXPECT_EQ(run.window.titles, c.titles) << c.name;
    }
    if (!run.window.exists_) {
      EXPECT_EQ(run.window.titles, std::vector<std::string>()) << c.name;
    }
    // The installing title shows only for a package that passed its checks.
    const bool started = !c.events.empty();
    EXPECT_EQ(std::count(run.window.titles.begin(), run.window.titles.end(), kInstalling),
              started ? 1 : 0)
        << c.name;
  }
}

TEST(UpdateTask, TitlesWithoutATotalAndWithoutAnyChunk) {
  struct Case {
    const char* name;
    HttpRoute route;
    std::vector<std::string> titles;
  } cases[] = {
      {"no length",
       [] {
         // Without a length, progress counts megabytes: 8 bytes round down to 0 MB. A zero length
         // shows no progress title at all. Each body differs from the signed package, so every
         // case ends in the signature failure and a restored title.
         auto r = http_route(200, "MZ small");
         r.no_length = true;
         return r;
       }(),
       {mb(0), kStartTitle}},
      {"length zero", http_route(200, "", {{"Content-Length", "0"}}), {kStartTitle}},
      {"small with length", http_route(200, "MZ small"), {pct(100), kStartTitle}},
  };
  for (const auto& c : cases) {
    TaskRun run(true);
    run.server.route("/package", c.route);
    run.run();
    EXPECT_EQ(run.window.titles, c.titles) << c.name;
    ASSERT_EQ(run.dialogs.log.size(), 2u) << c.name;
    EXPECT_EQ(run.dialogs.log[1], failure("The signature verification failed")) << c.name;
  }
}

TEST(UpdateTask, SpawnReturnsAtOnceAndWaitsBeforeAsking) {
  // The program's default wait before the check.
  EXPECT_EQ(UpdateTaskOptions().wait, 8s);
  TaskRun run(false);
  std::mutex mutex;
  std::condition_variable asked;
  bool done = false;
  UpdateTaskOptions options;
  options.wait = 300ms;
  options.args = {"kiv-pdf"};
  // The offer is the task's last step when the user says "Later"; the
  // restart hook is never reached, so the dialog fake signals the end.
  class SignallingDialogs final : public Dialogs {
   public:
    SignallingDialogs(std::mutex& m, std::condition_variable& cv, bool& done) : m_(m), cv_(cv), done_(done) {}
    bool ask(const std::string&, const std::string&, DialogIcon, const std::string&,
             const std::string&) override {
      std::lock_guard lock(m_);
      done_ = true;
      cv_.notify_all();
      return false;
    }
    void warn(const std::string&, const std::string&) override {}
    std::optional<std::string> pick_folder(const std::string&) override { return std::nullopt; }

   private:
    std::mutex& m_;
    std::condition_variable& cv_;
    bool& done_;
  } dialogs(mutex, asked, done);
  run.test.app.dialogs = &dialogs;

  const auto start = std::chrono::steady_clock::now();
  update_task_spawn(run.test.app, options);
  // Spawn has returned before the 300 ms wait has passed, so the server cannot have been asked
  // yet.
  EXPECT_TRUE(run.server.requests().empty());
  std::unique_lock lock(mutex);
  // The predicate covers spurious wake-ups, and the 30 s cap keeps a task that never asks from
  // hanging the test.
  ASSERT_TRUE(asked.wait_for(lock, 30s, [&] { return done; }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  // Exactly one request, the query: declining stops the task before any download.
  EXPECT_EQ(run.server.requests().size(), 1u);
}

}  // namespace
}  // namespace kiv
