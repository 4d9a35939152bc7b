/*
 * Tests for the update install step, run with gtest. A Recorder supplies the client's hooks and
 * the install steps, logging each call in order under a mutex, while its FakePackageTools field
 * records the package tool command lines and scripts their answers. release_for builds a release
 * of "KIV PDF" 1.3.0 over an installed 1.2.2, which update_install and update_start_check take.
 * The cases cover recognising packages by their first bytes, writing and starting Windows
 * installers, the Debian install with its checks and failure texts, the start's tidying of kept
 * packages and left temporary folders, and the default hooks run as real processes: a package tool
 * in a fixed environment, a run that outlives its caller, the exit with status 0, and the
 * desktop's handler for an installer.
 */
#include "update/update_install.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <zip.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/temp_files.h"
#include "support/minisign_key.h"
#include "support/package_tools.h"
#include "support/temp_dir.h"
#include "update/installer_package.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Copies every char of the view, so a string built with an explicit length keeps its embedded zero
// bytes as package bytes.
Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The start of a Debian package as dpkg-deb writes it: the archive's magic
// and the first member's header.
const std::string kDebHeader =
    "!<arch>\ndebian-binary   1765900000  0     0     100644  4         `\n";

// A ZIP archive made with libzip from (name, content) pairs, in that order.
Bytes make_zip(const test::TempDir& dir, const std::vector<std::pair<std::string, std::string>>& entries) {
  // Every call writes the same file name in dir, so each new archive replaces the one before.
  const std::string path = (dir / "made.zip").string();
  // The removal is needed because ZIP_EXCL makes zip_open fail when the file is already there.
  fs::remove(path);
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_EXCL, &error);
  EXPECT_NE(zip, nullptr);
  for (const auto& [name, content] : entries) {
    // A name ending in '/' becomes a folder entry with no content, which lets cases build folders
    // that look like installers by name.
    if (name.ends_with('/')) {
      EXPECT_GE(zip_dir_add(zip, name.c_str(), ZIP_FL_ENC_UTF_8), 0);
      continue;
    }
    // libzip takes this buffer because the last argument of zip_source_buffer is 1 and frees it
    // itself; one extra byte keeps the size nonzero for empty content.
    char* copy = static_cast<char*>(malloc(content.size() + 1));
    memcpy(copy, content.data(), content.size());
    zip_source_t* source = zip_source_buffer(zip, copy, content.size(), 1);
    EXPECT_GE(zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0) << name;
  }
  // The archive is written to disk only when it is closed, so the bytes are read after this call.
  EXPECT_EQ(zip_close(zip), 0);
  return bytes_of(test::read_file(path));
}

// Everything the install step asked of the system, in order.
struct Recorder {
  // Guards all three vectors; add takes it too, so callbacks from any thread append to one order.
  std::mutex mutex;
  std::vector<std::string> events;
  std::vector<InstallerStart> starts;
  std::vector<std::string> contents;  // of each started file, read at its start
  // A default Result<void> is a success; a case sets a failure here to make the start hook refuse.
  Result<void> start_result;

  // Gets the hooks built below and returns the set the client uses, so package tool runs are
  // recorded alongside the events here.
  test::FakePackageTools tools;

  UpdateHooks hooks() {
    UpdateHooks hooks;
    hooks.cleanup_before_exit = [this] { add("cleanup"); };
    // The file is read at its start because a refused start makes update_install remove the
    // folder, and after the call there would be nothing to read.
    hooks.start_installer = [this](const InstallerStart& s) -> Result<void> {
      add("start");
      std::lock_guard lock(mutex);
      starts.push_back(s);
      contents.push_back(fs::exists(s.file) ? test::read_file(s.file) : "<missing>");
      return start_result;
    };
    // Only records and returns, so update_install goes on past the exit and answers nullopt, which
    // the tests check.
    hooks.exit_process = [this] { add("exit"); };
    return tools.hooks(std::move(hooks));
  }
  // The three lambdas fill InstallSteps in its field order: installing, waiting_for_lock,
  // unfinished.
  InstallSteps steps() {
    return {[this] { add("installing"); },
            [this](bool waiting) { add(waiting ? "waiting" : "going on"); },
            [this] { add("unfinished"); }};
  }
  void add(const std::string& event) {
    std::lock_guard lock(mutex);
    events.push_back(event);
  }
};

// Settings shared by the tests: the lock wait of 45 seconds reappears as DPkg::Lock::Timeout=45 in
// the expected apt-get line, and "my plan.pdf" among the client's arguments is passed on to the
// installers.
UpdateRelease release_for(const std::string& temp_dir, UpdateHooks hooks,
                          const std::string& mode = "passive", const std::string& kept_dir = "") {
  UpdateSettings settings;
  settings.package_program = "/usr/bin/kiv-pdf";
  settings.deb_package = "kiv-pdf";
  settings.package_lock_wait_seconds = 45;
  settings.endpoints = {"https://kiv.example/u"};
  settings.install_mode = mode;
  settings.product_name = "KIV PDF";
  settings.temp_dir = temp_dir;
  settings.kept_dir = kept_dir;
  auto client = update_client_make(settings, "1.2.2", {"/opt/kiv/kiv-pdf", "my plan.pdf"},
                                   std::move(hooks));
  EXPECT_TRUE(client);
  // With product name "KIV PDF" and version "1.3.0", file_stem gives "KIV PDF-1.3.0", so the
  // written files are "KIV PDF-1.3.0.deb" or "KIV PDF-1.3.0-installer.exe".
  return UpdateRelease{"1.3.0", "1.2.2", "https://kiv.example/p", "", *client};
}

// Paths relative to dir, sorted so that comparisons do not depend on the order the file system
// lists them; a folder that does not exist gives an empty list.
std::vector<std::string> entries_of(const fs::path& dir) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    out.push_back(fs::relative(e.path(), dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Each case pairs leading bytes with the kind package_kind must answer; the ones cut a byte short,
// or with another member name after the archive magic, must answer none.
TEST(PackageKind, MagicBytes) {
  struct Case {
    std::string bytes;
    std::optional<PackageKind> kind;
  } cases[] = {
      {std::string("PK\x03\x04rest", 8), PackageKind::kZip},
      {std::string("PK\x05\x06", 4), PackageKind::kZip},
      {std::string("PK\x07\x08", 4), PackageKind::kZip},
      {std::string("PK00PK\x03\x04", 8), PackageKind::kZip},
      {"PK00", std::nullopt},
      {"MZ", PackageKind::kNsis},
      {"MZ\x90", PackageKind::kNsis},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), PackageKind::kMsi},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A", 7), std::nullopt},
      {"M", std::nullopt},
      {"", std::nullopt},
      {"\x7f" "ELF", std::nullopt},
      {"ZM", std::nullopt},
      {kDebHeader + "2.0\n", PackageKind::kDeb},
      {kDebHeader, PackageKind::kDeb},
      {std::string("!<arch>\ndebian-binary/  ") + kDebHeader.substr(24), PackageKind::kDeb},
      {kDebHeader.substr(0, kDebHeader.size() - 1), std::nullopt},
      {"!<arch>\ndebian-bin", std::nullopt},
      {"!<arch>\n", std::nullopt},
      {std::string("!<arch>\ncontrol.tar.gz  ") + kDebHeader.substr(24), std::nullopt},
      {std::string("!<arch>\ndebian-binaryx  ") + kDebHeader.substr(24), std::nullopt},
      {std::string("\x7f" "ELF\x02\x01\x01\0", 8) + std::string(60, '\0'), std::nullopt},
      {std::string("\x1f\x8b\x08\0", 4) + std::string(60, '\0'), std::nullopt},
  };
  // The bytes are printed on failure so that the failing case can be found.
  for (const auto& c : cases) {
    EXPECT_EQ(package_kind(bytes_of(c.bytes)), c.kind) << c.bytes;
  }
}

// Each kind of Windows package is written under its own case folder and handed to the start hook.
TEST(UpdateInstall, WritesAndStartsEachKindOfPackage) {
  test::TempDir dir;
  const std::string msi_bytes = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "msi body";
  struct Case {
    const char* name;
    Bytes package;
    std::string file_name;  // of the started file, below the new temporary folder
    std::string content;
    Args args;
    std::vector<std::string> tree;  // what the temporary folder holds
  } cases[] = {
      {"NSIS", bytes_of("MZ nsis installer"), "KIV PDF-1.3.0-installer.exe", "MZ nsis installer",
       {"/P", "/UPDATE", "/R", "/ARGS", "my plan.pdf"}, {"KIV PDF-1.3.0-installer.exe"}},
      {"MSI", bytes_of(msi_bytes), "", msi_bytes, {}, {"KIV PDF-1.3.0-installer.msi"}},
      {"ZIP with an executable",
       make_zip(dir, {{"docs/", ""}, {"docs/readme.txt", "read me"}, {"Setup.EXE", "no"},
                      {"bin/setup.exe", "MZ zipped"}, {"late.msi", "msi"}}),
       "bin/setup.exe", "MZ zipped", {"/P", "/UPDATE", "/R", "/ARGS", "my plan.pdf"},
       {"Setup.EXE", "bin", "bin/setup.exe", "docs", "docs/readme.txt", "late.msi"}},
      {"ZIP with a package", make_zip(dir, {{"kiv.msi", msi_bytes}}), "", msi_bytes, {}, {"kiv.msi"}},
  };
  for (const auto& c : cases) {
    const fs::path temp = dir / c.name;
    fs::create_directories(temp);
    Recorder recorder;
    const auto release = release_for(temp.string(), recorder.hooks());
    const auto result = update_install(release, c.package, recorder.steps());
    // On failure the error text is printed with the case name.
    ASSERT_TRUE(result) << c.name << ": " << result.error().text();
    // The exit hook returned: the program would restart its own executable.
    EXPECT_EQ(*result, std::nullopt) << c.name;
    // The clean-up hook runs before the installer starts and the exit comes last; a Windows
    // install never reports waiting or unfinished.
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"installing", "cleanup", "start", "exit"}))
        << c.name;
    ASSERT_EQ(recorder.starts.size(), 1u) << c.name;
    // Sorted recursively, the new folder comes before its own entries, so the first entry is the
    // folder itself.
    const auto folders = entries_of(temp);
    ASSERT_FALSE(folders.empty()) << c.name;
    const fs::path folder = temp / folders[0];
    EXPECT_TRUE(folders[0].starts_with("kiv-update-")) << c.name;
    // Only the owner may read, write or enter the folder.
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << c.name;
    // A ZIP is extracted whole, its other files included, and an MSI is written under the
    // installer name, not started from where msiexec reads it.
    EXPECT_EQ(entries_of(folder), c.tree) << c.name;
    const InstallerStart& start = recorder.starts[0];
    // An empty file name marks the cases whose package is an MSI, direct or zipped.
    if (c.file_name.empty()) {
      // The package goes to msiexec, which installs it and relaunches the program.
      EXPECT_EQ(start.file, "msiexec.exe") << c.name;
      ASSERT_EQ(start.args.size(), 6u) << c.name;
      // The second argument to msiexec is the written package, read back here to compare its
      // bytes.
      EXPECT_EQ(test::read_file(start.args[1]), c.content) << c.name;
      // The client argument "my plan.pdf" arrives with its quotes tripled inside the property
      // value.
      EXPECT_EQ(start.args[5], "LAUNCHAPPARGS=\"\"\"my plan.pdf\"\"\"") << c.name;
    } else {
      // The ZIP case with several candidates expects bin/setup.exe, not Setup.EXE or late.msi.
      EXPECT_EQ(start.file, (folder / c.file_name).string()) << c.name;
      EXPECT_EQ(recorder.contents[0], c.content) << c.name;
      EXPECT_EQ(start.args, c.args) << c.name;
      // The written installer must be executable by its owner.
      EXPECT_NE(fs::status(start.file).permissions() & fs::perms::owner_exec, fs::perms::none) << c.name;
    }
  }
}

// Every failure must leave the case's temporary folder empty and call only the hooks listed for
// it.
TEST(UpdateInstall, FailuresLeaveNothingBehind) {
  test::TempDir dir;
  const std::string refused = "no application is associated with the installer";
  struct Case {
    const char* name;
    Bytes package;
    bool start_fails;
    std::string expected;
    std::vector<std::string> events;
  } cases[] = {
      {"unknown format", bytes_of("#!/bin/sh\n"), false, "invalid updater binary format", {}},
      {"empty", {}, false, "invalid updater binary format", {}},
      {"no installer in the archive",
       make_zip(dir, {{"readme.txt", "x"}, {"setup.exe/", ""}}),
       false,
       "binary for the current target not found in the archive",
       {}},
      {"entry outside the folder",
       make_zip(dir, {{"../evil.exe", "MZ"}}),
       false,
       "the update archive has an entry outside its folder",
       {}},
      {"absolute entry",
       make_zip(dir, {{"ok.txt", "x"}, {"/tmp/evil.exe", "MZ"}}),
       false,
       "the update archive has an entry outside its folder",
       {}},
      {"broken archive", bytes_of(std::string("PK\x03\x04", 4) + "garbage"), false, "", {}},
      {"start refused", bytes_of("MZ"), true, refused, {"installing", "cleanup", "start"}},
      {"zipped start refused",
       make_zip(dir, {{"a.exe", "MZ"}}),
       true,
       refused,
       {"installing", "cleanup", "start"}},
  };
  // Each case gets its own folder so that leftovers of one cannot satisfy another.
  for (const auto& c : cases) {
    const fs::path temp = dir / c.name;
    fs::create_directories(temp);
    Recorder recorder;
    // A refused start is reached only after installing and clean-up have run, so their events are
    // expected too.
    if (c.start_fails) recorder.start_result = fail(refused);
    const auto result =
        update_install(release_for(temp.string(), recorder.hooks()), c.package, recorder.steps());
    ASSERT_FALSE(result) << c.name;
    // An empty expected text marks the unreadable archive, whose message carries libzip's own
    // wording after a fixed prefix.
    if (!c.expected.empty()) {
      EXPECT_EQ(result.error().text(), c.expected) << c.name;
    } else {
      EXPECT_TRUE(result.error().text().starts_with("the update archive cannot be read: "))
          << result.error().text();
    }
    EXPECT_EQ(recorder.events, c.events) << c.name;
    // Even a refused start removes the folder the installer was written to.
    EXPECT_EQ(entries_of(temp), std::vector<std::string>()) << c.name;
  }
  // The entry naming a parent folder must not have been written above the test's folder.
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "evil.exe"));

  // No temporary folder to write into.
  Recorder recorder;
  // A temporary folder that does not exist makes writing fail before any hook or step runs.
  const auto result = update_install(release_for((dir / "missing").string(), recorder.hooks()),
                                     bytes_of("MZ"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "failed to create temporary directory");
}

// The Debian path runs dpkg-deb, dpkg, pkexec with apt-get, and dpkg-query, each answered by
// FakePackageTools, and the expected texts show how each answer is told to the user.
TEST(UpdateInstall, ADebianPackageIsCheckedInstalledWithConsentAndCheckedAgain) {
  test::TempDir dir;
  // Starts with the header package_kind needs for a Debian package; the rest is only read by the
  // scripted tools.
  const std::string deb = kDebHeader + "2.0\n" + "control and data";
  // Every tool by its full path, never through PATH.
  const std::string fields = "/usr/bin/dpkg-deb --field <deb> Package Version Architecture";
  const std::string arch = "/usr/bin/dpkg --print-architecture";
  // The 45 comes from package_lock_wait_seconds in release_for.
  const std::string install =
      "/usr/bin/pkexec /usr/bin/apt-get install --yes --no-remove -o DPkg::Lock::Timeout=45 <deb>";
  // Asks for the status line and the version, one per line, as the scripted installed strings give
  // them.
  const std::string query =
      "/usr/bin/dpkg-query --show --showformat=${Status}\\n${Version}\\n kiv-pdf";
  const std::string not_installed = ", so it was not installed.";
  const std::string script_failed =
      "Setting up kiv-pdf (1.3.0) ...\nkiv-pdf: no frobnicator\n"
      "dpkg: error processing package kiv-pdf (--configure):\n"
      " installed kiv-pdf package post-installation script subprocess returned error exit "
      "status 1\n";
  // Where the package is kept for installing by hand: "<kept>" stands for the
  // case's folder.
  const std::string kept_advice =
      "The update is kept as <kept>/KIV PDF-1.3.0.deb. To install it, run this in a terminal:\n"
      "sudo apt install '<kept>/KIV PDF-1.3.0.deb'";
  const std::string finish_then_kept =
      "The update is kept as <kept>/KIV PDF-1.3.0.deb. To finish the package system and then "
      "install the update, run these in a terminal, one after the other:\nsudo dpkg --configure "
      "-a\nsudo apt install '<kept>/KIV PDF-1.3.0.deb'";
  // An empty failure means the install succeeds; runs lists the tool calls in order and events the
  // steps and hooks called.
  struct Case {
    const char* name;
    std::function<void(test::FakePackageTools&)> setup;
    std::string failure;  // empty: installed
    std::vector<std::string> runs;
    std::vector<std::string> events;
    bool kept = false;  // the package is kept for installing by hand
  } cases[] = {
      {"installed", [](auto&) {}, "", {fields, arch, install, query}, {"installing", "cleanup"}},
      {"for all architectures",
       [](auto& t) { t.fields = "Package: kiv-pdf\nVersion: 1.3.0\nArchitecture: all\n"; },
       "",
       {fields, arch, install, query},
       {"installing", "cleanup"}},
      {"another package",
       [](auto& t) { t.fields = "Package: kiv-pdf-tools\nVersion: 1.3.0\nArchitecture: amd64\n"; },
       "The downloaded package is kiv-pdf-tools, not kiv-pdf" + not_installed,
       {fields, arch},
       {}},
      {"the installed version again",
       [](auto& t) { t.fields = "Package: kiv-pdf\nVersion: 1.2.2\nArchitecture: amd64\n"; },
       "The downloaded package is version 1.2.2, not the announced 1.3.0" + not_installed,
       {fields, arch},
       {}},
      {"another architecture",
       [](auto& t) { t.fields = "Package: kiv-pdf\nVersion: 1.3.0\nArchitecture: arm64\n"; },
       "The downloaded package is built for arm64, not for this computer's amd64" + not_installed,
       {fields, arch},
       {}},
      {"damaged control member",
       [](auto& t) {
         // dpkg-deb fails, so the package is called damaged, its message is kept without the final
         // newline, and dpkg is never asked for the architecture.
         t.fields_status = 2;
         t.fields_error =
             "dpkg-deb: error: unexpected end of file in archive member header in x.deb\n";
       },
       "The downloaded package is damaged.\n"
       "dpkg-deb: error: unexpected end of file in archive member header in x.deb",
       {fields},
       {}},
      {"no pkexec",
       [](auto& t) { t.pkexec_found = false; },
       "The update needs pkexec to ask for your permission, and pkexec is not installed. Install "
       "the package pkexec to get updates.",
       {fields, arch},
       {}},
      {"not authorised",
       [](auto& t) {
         // Status 127 with this message is told as not authorised, and no package is kept, since
         // installing by hand would need the same permission.
         t.install_status = 127;
         t.install_output = {};
         t.install_error =
             "Error executing command as another user: Not authorized\n\nThis "
             "incident has been reported.\n";
       },
       "The update was not authorised: the password was not accepted, the request was "
       "cancelled, or this account is not allowed to install software.",
       {fields, arch, install, query},
       {"installing"}},
      {"no authentication agent",
       [](auto& t) {
         // The same status with no authentication agent keeps the package, because a terminal can
         // authorise it by hand.
         t.install_status = 127;
         t.install_output = {};
         t.install_error =
             "Error creating textual authentication agent: Error opening current controlling "
             "terminal for the process (`/dev/tty'): No such device or address\n";
       },
       "No authentication agent is running to ask for your password, so the update could not be "
       "authorised. Desktops start one when you log in.\nError creating textual authentication "
       "agent: Error opening current controlling terminal for the process (`/dev/tty'): No such "
       "device or address\n\n" +
           kept_advice,
       {fields, arch, install, query},
       {"installing"},
       true},
      {"apt fails",
       [](auto& t) {
         // apt-get's status 100: only the first "E:" line is kept and its prefix dropped, so "E:
         // Invalid archive member header" becomes "Invalid archive member header".
         t.install_status = 100;
         t.install_error = "E: Invalid archive member header\nE: Could not read meta data from x\n";
       },
       "The downloaded package is damaged.\nInvalid archive member header",
       {fields, arch, install, query},
       {"installing"}},
      {"a set-up script fails after the files were unpacked",
       [&](auto& t) {
         // The half-configured state after the failure makes the unfinished step run, and the line
         // of the script's own output is picked from the rest.
         t.install_status = 100;
         t.install_output = {script_failed};
         t.install_error = "E: Sub-process /usr/bin/dpkg returned an error code (1)\n";
         // The package system holds 1.3.0 configured part-way, so the advice is to finish
         // configuring, not to keep the package.
         t.installed = "install ok half-configured\n1.3.0\n";
       },
       "The package's installation script failed.\nkiv-pdf: no frobnicator\n\nkiv-pdf 1.3.0 is "
       "unpacked but not set up, so KIV PDF's files are already those of version 1.3.0. To finish "
       "setting it up, run this in a terminal:\nsudo dpkg --configure -a",
       {fields, arch, install, query},
       {"installing", "unfinished"}},
      {"unpacked and not configured",
       [&](auto& t) {
         // Same state in unpacked form with no script output, so apt's own error line is quoted
         // instead.
         t.install_status = 100;
         t.install_output = {};
         t.install_error = "E: Sub-process /usr/bin/dpkg returned an error code (1)\n";
         t.installed = "install ok unpacked\n1.3.0\n";
       },
       "The package tools could not install the update.\nSub-process /usr/bin/dpkg returned an "
       "error code (1)\n\nkiv-pdf 1.3.0 is unpacked but not set up, so KIV PDF's files are "
       "already those of version 1.3.0. To finish setting it up, run this in a terminal:\n"
       "sudo dpkg --configure -a",
       {fields, arch, install, query},
       {"installing", "unfinished"}},
      // dpkg was killed in the middle of replacing the files: the package
      // system must be finished before the kept package can go in.
      {"only partly installed",
       [&](auto& t) {
         // The old version is half-installed, so the advice finishes the package system and then
         // installs the kept package.
         t.install_status = 100;
         t.install_output = {};
         t.install_error = "E: Sub-process /usr/bin/dpkg received a segmentation fault.\n";
         t.installed = "install reinstreq half-installed\n1.2.2\n";
       },
       "The package tools could not install the update.\nSub-process /usr/bin/dpkg received a "
       "segmentation fault.\n\nkiv-pdf 1.2.2 is only partly installed, so some of KIV PDF's "
       "files may have changed. " +
           finish_then_kept,
       {fields, arch, install, query},
       {"installing", "unfinished"},
       true},
      // An earlier change of any package was cut off: apt refuses at once.
      {"the package system was interrupted before",
       [&](auto& t) {
         // The package is whole at 1.2.2 but apt names an interrupted change, which still counts
         // as left part-way: unfinished runs and the package is kept.
         t.install_status = 100;
         t.install_output = {};
         t.install_error =
             "E: dpkg was interrupted, you must manually run 'sudo dpkg --configure -a' to correct "
             "the problem. \n";
         t.installed = "install ok installed\n1.2.2\n";
       },
       "The package system was stopped in the middle of an earlier change, and nothing can be "
       "installed until that change is finished.\n\n" +
           finish_then_kept,
       {fields, arch, install, query},
       {"installing", "unfinished"},
       true},
      {"the package database cannot be asked after a failure",
       [](auto& t) {
         // When dpkg-query fails after the failure, only apt's message is told, with no advice and
         // no unfinished step.
         t.install_status = 100;
         t.install_error = "E: Invalid archive member header\n";
         t.installed = "";
         t.query_status = 1;
       },
       "The downloaded package is damaged.\nInvalid archive member header",
       {fields, arch, install, query},
       {"installing"}},
      {"nothing installed after all",
       [](auto& t) { t.installed = "install ok installed\n1.2.2\n"; },
       "The package tools ended without an error, but kiv-pdf 1.2.2 is installed, not 1.3.0.",
       {fields, arch, install, query},
       {"installing"}},
      {"not installed at all",
       [](auto& t) {
         // apt-get succeeds but the package is then unknown to dpkg-query, so the install is a
         // failure after all.
         t.installed = "";
         t.query_status = 1;
       },
       "The package tools ended without an error, but kiv-pdf is not installed.",
       {fields, arch, install, query},
       {"installing"}},
      {"waits for another package tool",
       [](auto& t) {
         // The lock message comes twice and is split across reads in the middle of a line, yet
         // "waiting" is told once and "going on" once when other output follows.
         t.install_output = {
             "Waiting for cache lock: Could not get lock /var/lib/dpkg/lock-frontend. "
             "It is held by process 7 (apt)...",
             "\nWaiting for cache lock: Could not",
             " get lock /var/lib/dpkg/lock-frontend. It is held by process 7 (apt)...",
             "\nReading package lists...\n"};
       },
       "",
       {fields, arch, install, query},
       {"installing", "waiting", "going on", "cleanup"}},
  };
  // Each case runs in fresh folders, with a package kept by an earlier update in place.
  for (const auto& c : cases) {
    const fs::path temp = dir / c.name;
    fs::create_directories(temp);
    // A package kept by an earlier update, which a new one replaces.
    const fs::path kept = dir / (std::string(c.name) + " kept");
    test::write_file(kept / "KIV PDF-1.2.9.deb", "older");
    Recorder recorder;
    c.setup(recorder.tools);
    const auto result = update_install(
        release_for(temp.string(), recorder.hooks(), "passive", kept.string()), bytes_of(deb),
        recorder.steps());
    EXPECT_EQ(recorder.events, c.events) << c.name;
    // Each tool got the package from a new private folder.
    auto runs = recorder.tools.runs();
    std::optional<fs::path> package;
    for (auto& run : runs) {
      const auto at = run.find(temp.string());
      if (at == std::string::npos) continue;
      const auto end = run.find(".deb", at) + 4;
      package = run.substr(at, end - at);
      run = run.substr(0, at) + "<deb>" + run.substr(end);
    }
    EXPECT_EQ(runs, c.runs) << c.name;
    // Every case runs dpkg-deb at least, so a path must have been found.
    ASSERT_TRUE(package) << c.name;
    // Only the install outlives the program, and it removes the package's
    // folder when it ends.
    const auto folders = recorder.tools.folders_removed_at_end();
    // The folders are listed in the order of the runs; only the install's run gets the package's
    // folder to remove.
    for (std::size_t i = 0; i < c.runs.size() && i < folders.size(); ++i) {
      EXPECT_EQ(folders[i], c.runs[i] == install ? package->parent_path().string() : "")
          << c.name << ": " << c.runs[i];
    }
    EXPECT_EQ(package->filename(), "KIV PDF-1.3.0.deb") << c.name;
    EXPECT_EQ(package->parent_path().parent_path(), temp) << c.name;
    EXPECT_TRUE(package->parent_path().filename().string().starts_with("kiv-update-")) << c.name;
    // When apt-get ran, it must have been given the downloaded bytes unchanged.
    if (std::find(c.runs.begin(), c.runs.end(), install) != c.runs.end()) {
      EXPECT_EQ(recorder.tools.installed_package(), deb) << c.name;
    }
    // Either way, nothing is left in the temporary folder; only a package
    // that the user may install by hand is kept, in place of the older one.
    EXPECT_EQ(entries_of(temp), std::vector<std::string>()) << c.name;
    // A kept package replaces the older one and is readable and writable by its owner only.
    if (c.kept) {
      EXPECT_EQ(entries_of(kept), std::vector<std::string>{"KIV PDF-1.3.0.deb"}) << c.name;
      EXPECT_EQ(test::read_file(kept / "KIV PDF-1.3.0.deb"), deb) << c.name;
      EXPECT_EQ(fs::status(kept / "KIV PDF-1.3.0.deb").permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write)
          << c.name;
    } else if (c.failure.empty()) {
      EXPECT_FALSE(fs::exists(kept)) << c.name;
    } else {
      // A failure that keeps nothing leaves the older package where it was.
      EXPECT_EQ(entries_of(kept), std::vector<std::string>{"KIV PDF-1.2.9.deb"}) << c.name;
    }
    if (c.failure.empty()) {
      ASSERT_TRUE(result) << c.name << ": " << result.error().text();
      // The answer is package_program from the settings, the file to restart into.
      EXPECT_EQ(*result, "/usr/bin/kiv-pdf") << c.name;
    } else {
      ASSERT_FALSE(result) << c.name;
      std::string failure = c.failure;
      // Puts the case's kept folder where the expected text names it, at every place it occurs.
      for (auto at = failure.find("<kept>"); at != std::string::npos; at = failure.find("<kept>")) {
        failure.replace(at, 6, kept.string());
      }
      EXPECT_EQ(result.error().text(), failure) << c.name;
    }
  }
}

// At start: kept packages of versions at or below the installed one go,
// newer ones stay; a package left part-way blocks the update, and what to
// run is said once for each state it is found in.
TEST(UpdateInstall, TheStartTidiesKeptPackagesAndStopsAtAnUnfinishedPackage) {
  // The start check reads the package state from dpkg-query, removes kept packages the installed
  // version has reached, and when the package is part-way blocks updates and gives advice once per
  // state.
  test::TempDir dir;
  const std::string configure =
      "kiv-pdf 1.3.0 is unpacked but not set up, so KIV PDF's files are already those of version "
      "1.3.0. To finish setting it up, run this in a terminal:\nsudo dpkg --configure -a";
  const std::string reinstall =
      "kiv-pdf 1.2.2 is only partly installed, so some of KIV PDF's files may have changed. The "
      "update is kept as <kept>/KIV PDF-1.3.0.deb. To finish the package system and then install "
      "the update, run these in a terminal, one after the other:\nsudo dpkg --configure -a\nsudo "
      "apt install '<kept>/KIV PDF-1.3.0.deb'";
  // "1.2.10" against kept "1.2.9" and "1.3.0": 1.2.9 is at or below and goes, 1.3.0 is newer and
  // stays; "1.3.0-rc.1" is compared as "1.3.0~rc.1", so an installed 1.3.0~rc.1 or 1.3.0 removes
  // it; a "hold" selection still counts as installed; an unknown package removes nothing.
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::string installed;  // what dpkg-query answers; empty: it knows no such package
    std::vector<std::string> left;
    std::string advice;  // empty: not blocked
  } cases[] = {
      {"installed", {"KIV PDF-1.3.0.deb"}, "install ok installed\n1.3.0\n", {}, ""},
      {"an older one kept", {"KIV PDF-1.3.0.deb"}, "install ok installed\n1.4.0\n", {}, ""},
      {"a pre-release installed", {"KIV PDF-1.3.0-rc.1.deb"}, "install ok installed\n1.3.0~rc.1\n",
       {}, ""},
      {"the release after its pre-release", {"KIV PDF-1.3.0-rc.1.deb"},
       "hold ok installed\n1.3.0\n", {}, ""},
      {"a newer one kept",
       {"KIV PDF-1.2.9.deb", "KIV PDF-1.3.0.deb"},
       "install ok installed\n1.2.10\n",
       {"KIV PDF-1.3.0.deb"},
       ""},
      {"not installed", {"KIV PDF-1.3.0.deb"}, "", {"KIV PDF-1.3.0.deb"}, ""},
      {"left unpacked", {}, "install ok half-configured\n1.3.0\n", {"advice-given"}, configure},
      {"left partly installed",
       {"KIV PDF-1.3.0.deb"},
       "install reinstreq half-installed\n1.2.2\n",
       {"KIV PDF-1.3.0.deb", "advice-given"},
       reinstall},
  };
  const std::string query =
      "/usr/bin/dpkg-query --show --showformat=${Status}\\n${Version}\\n kiv-pdf";
  for (const auto& c : cases) {
    const fs::path kept = dir / c.name;
    fs::create_directories(kept);
    for (const auto& file : c.files) test::write_file(kept / file, "package");
    Recorder recorder;
    recorder.tools.installed = c.installed;
    // dpkg-query fails when no package state is given, as for a package it does not know.
    recorder.tools.query_status = c.installed.empty() ? 1 : 0;
    // The temporary folder is the test's own folder, where the start check also sweeps left
    // folders.
    const auto release = release_for(dir.str(), recorder.hooks(), "passive", kept.string());
    std::string advice = c.advice;
    for (auto at = advice.find("<kept>"); at != std::string::npos; at = advice.find("<kept>")) {
      advice.replace(at, 6, kept.string());
    }
    // The first check gives the advice and writes the note advice-given beside the kept packages.
    const UpdateStartCheck first = update_start_check(*release.client);
    EXPECT_EQ(first.blocked, !c.advice.empty()) << c.name;
    EXPECT_EQ(first.advice.value_or(""), advice) << c.name;
    // Exactly one query is made, whether the package is whole, part-way or unknown.
    EXPECT_EQ(recorder.tools.runs(), std::vector<std::string>{query}) << c.name;
    EXPECT_EQ(entries_of(kept), c.left) << c.name;
    // Said once: the next start stays silent, and still offers nothing.
    const UpdateStartCheck second = update_start_check(*release.client);
    EXPECT_EQ(second.blocked, !c.advice.empty()) << c.name;
    EXPECT_EQ(second.advice, std::nullopt) << c.name;
  }

  // Another state is said again; once the package is whole, the note of
  // what was said goes with the kept package.
  const fs::path kept = dir / "left partly installed";
  // The note holds the half-installed 1.2.2 state, so an unpacked 1.3.0 is a new state and is told
  // again.
  Recorder recorder;
  recorder.tools.installed = "install ok unpacked\n1.3.0\n";
  const auto release = release_for(dir.str(), recorder.hooks(), "passive", kept.string());
  EXPECT_TRUE(update_start_check(*release.client).advice) << "another state";
  // Whole at 1.3.0, the package clears the note and the kept 1.3.0 package, and the test expects
  // the kept folder itself gone.
  recorder.tools.installed = "install ok installed\n1.3.0\n";
  EXPECT_FALSE(update_start_check(*release.client).blocked);
  EXPECT_FALSE(fs::exists(kept));

  // No package name: the package database is not asked.
  Recorder unasked;
  // No deb_package and no temporary folder: the check returns before any sweep or query.
  UpdateSettings settings;
  settings.endpoints = {"https://kiv.example/u"};
  settings.install_mode = "passive";
  auto client = update_client_make(settings, "1.2.2", {}, unasked.hooks());
  ASSERT_TRUE(client);
  EXPECT_FALSE(update_start_check(**client).blocked);
  EXPECT_EQ(unasked.tools.runs(), std::vector<std::string>());
}

// Temporary folders of updates that ended before they could remove them go
// at the next start; one whose install still runs, or another user's, stays.
TEST(UpdateInstall, TheStartRemovesTemporaryFoldersLeftBehind) {
  // Folders with the update prefix are removed unless another descriptor holds their lock.
  test::TempDir dir;
  const fs::path temp = dir / "temp";
  // Unlocked, so the first check removes it with its package.
  test::write_file(temp / "kiv-update-left" / "KIV PDF-1.3.0.deb", "package");
  // Locked below as an install's run locks its folder, so it must survive.
  test::write_file(temp / "kiv-update-running" / "KIV PDF-1.3.1.deb", "package");
  // Another prefix is never touched.
  test::write_file(temp / "other-folder" / "file", "x");
  test::write_file(dir / "elsewhere" / "file", "x");
  // A link named with the prefix stays, and the folder it points to keeps its file.
  fs::create_directory_symlink(dir / "elsewhere", temp / "kiv-update-link");
  // The returned descriptor keeps the lock as long as it is open.
  auto running = platform::lock_dir((temp / "kiv-update-running").string(), true);
  ASSERT_TRUE(running);
  const auto names = [&temp] {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(temp)) out.push_back(entry.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  };
  Recorder recorder;
  update_start_check(*release_for(temp.string(), recorder.hooks()).client);
  EXPECT_EQ(names(), (std::vector<std::string>{"kiv-update-link", "kiv-update-running",
                                               "other-folder"}));
  EXPECT_TRUE(fs::exists(temp / "kiv-update-running" / "KIV PDF-1.3.1.deb"));
  EXPECT_TRUE(fs::exists(dir / "elsewhere" / "file"));
  // Once its run has ended, the lock is gone with it.
  *running = platform::Fd();
  update_start_check(*release_for(temp.string(), recorder.hooks()).client);
  EXPECT_EQ(names(), (std::vector<std::string>{"kiv-update-link", "other-folder"}));
}

// The package tools are real programs here, stand-ins that write as the
// permission prompt and apt do.
TEST(UpdateInstall, APackageToolRunsToItsEndWithBothStreamsInEnglish) {
  // The tool is a shell script printing its arguments and the environment it sees, joined by "|".
  test::TempDir dir;
  const fs::path tool = dir / "kiv-test-pkexec";
  // It writes one error line, then after a pause a line of output, and ends with status 100, which
  // must come back as the exit status.
  test::write_file(tool,
                   "#!/bin/sh\nprintf '%s|' \"$@\" \"$LC_ALL\" \"$LANGUAGE\" \"$SHELL\" \"$PATH\" "
                   "\"$KIV_CALLER\"\n"
                   "echo 'E: an error' >&2; sleep 0.2; echo done; exit 100\n");
  fs::permissions(tool, fs::perms::owner_all);
  // None of the caller's variables reaches the tool: a shell that
  // /etc/shells does not list makes pkexec refuse.
  const std::string path = std::getenv("PATH");
  const char* shell = std::getenv("SHELL");
  const std::optional<std::string> shell_before =
      shell != nullptr ? std::optional<std::string>(shell) : std::nullopt;
  ::setenv("PATH", (dir.str() + ":" + path).c_str(), 1);
  ::setenv("LANGUAGE", "de:fr", 1);
  ::setenv("SHELL", "/opt/kiv-no-such-shell", 1);
  ::setenv("KIV_CALLER", "yes", 1);
  std::vector<std::string> pieces;
  // No folder to remove, so the tool is run directly; "$@" leaves out its own name, so the first
  // printed field is "/usr/bin/apt-get".
  const auto ran = package_tool_run_default(
      {tool.string(), {"/usr/bin/apt-get", "a b.deb"}},
      [&](platform::OutputStream stream, std::string_view piece) {
        pieces.push_back((stream == platform::OutputStream::kOutput ? "out " : "err ") +
                         std::string(piece));
      });
  ::setenv("PATH", path.c_str(), 1);
  for (const char* name : {"LANGUAGE", "SHELL", "KIV_CALLER"}) ::unsetenv(name);
  if (shell_before) ::setenv("SHELL", shell_before->c_str(), 1);
  ASSERT_TRUE(ran) << ran.error().text();
  EXPECT_EQ(ran->exit_status, 100);
  // LANGUAGE and KIV_CALLER print empty, SHELL is /bin/sh and LC_ALL is C.UTF-8, whatever the
  // caller set.
  EXPECT_EQ(ran->output,
            "/usr/bin/apt-get|a b.deb|C.UTF-8||/bin/sh|"
            "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin||done\n");
  EXPECT_EQ(ran->error_output, "E: an error\n");
  std::string joined;
  for (const auto& piece : pieces) joined += piece.substr(4);
  // The pieces handed to the hook account for every byte of both streams, each prefixed by "out "
  // or "err ".
  EXPECT_EQ(joined.size(), ran->output.size() + ran->error_output.size());
  EXPECT_TRUE(std::find(pieces.begin(), pieces.end(), "err E: an error\n") != pieces.end());

  // A tool that is not there fails with ENOENT, which is told as a missing tool by name, not as an
  // OS error.
  const std::string no_tool = (dir / "kiv-no-such-package-tool").string();
  const auto missing = package_tool_run_default({no_tool, {}}, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "The update needs " + no_tool + ", which is not installed.");
  EXPECT_TRUE(program_found_default("/bin/sh"));
  EXPECT_FALSE(program_found_default(no_tool));
}

// pkexec ends the program it runs (SIGTERM) when its own caller ends; the
// stand-in does as pkexec does, through setpriv. The install, started with a
// folder of its own, goes on to its end when the program that started it is
// killed, writing its output with no one left to read it, and then removes
// the folder, which stays locked while the run lasts.
TEST(UpdateInstall, AnInstallGoesOnWhenTheProgramEnds) {
  // The tool runs its work under setpriv, so that work gets SIGTERM when its parent, the tool,
  // ends.
  test::TempDir dir;
  const fs::path folder = dir / "kiv-update-run";
  const fs::path tool = dir / "kiv-test-pkexec";
  // The inner shell's $0 is the test folder, where it writes a started and a done marker around a
  // pause of one second.
  test::write_file(tool, "#!/bin/sh\nexec /usr/bin/setpriv --pdeathsig TERM /bin/sh -c '"
                         "echo started > \"$0/started\"; sleep 1; echo progress; echo more >&2; "
                         "echo done > \"$0/done\"; exit 3' " +
                             test::shell_quote(dir.str()) + "\n");
  fs::permissions(tool, fs::perms::owner_all);

  // Its ordinary end: the tool's status and output, the folder gone.
  test::write_file(folder / "KIV PDF-1.3.0.deb", "package");
  // The third member is the folder to remove at the end, so the run goes through the outliving
  // shell, which ends with the tool's status 3 after removing the folder.
  const auto ran = package_tool_run_default({tool.string(), {}, folder.string()}, {});
  ASSERT_TRUE(ran) << ran.error().text();
  EXPECT_EQ(ran->exit_status, 3);
  EXPECT_EQ(ran->output, "progress\n");
  EXPECT_EQ(ran->error_output, "more\n");
  EXPECT_FALSE(fs::exists(folder));
  // The markers are removed so the second run's markers show only that run.
  fs::remove(dir / "started");
  fs::remove(dir / "done");

  test::write_file(folder / "KIV PDF-1.3.0.deb", "package");
  // The run is started from a separate program so that it can be killed without ending the test.
  auto program = platform::spawn_process(KIV_BINARY_DIR "/tests/package_tool_runner",
                                         {"package_tool_runner", tool.string(), folder.string()},
                                         "/");
  ASSERT_TRUE(program);
  // Polls every 10 ms for up to 10 seconds and answers whether the path reached the wanted state.
  const auto wait_for = [](const fs::path& path, bool there) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (fs::exists(path) != there && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return fs::exists(path) == there;
  };
  ASSERT_TRUE(wait_for(dir / "started", true));
  // The run's shell holds the folder's lock through its descriptor 3, so taking it here must fail.
  const auto locked = platform::lock_dir(folder.string());
  EXPECT_FALSE(locked) << "a later start would take the folder of a running install";
  ASSERT_TRUE(program->terminate());  // SIGKILL: no code of the program runs
  // The done marker comes only after the pause, so it proves the run was not ended with the
  // program.
  EXPECT_TRUE(wait_for(dir / "done", true)) << "the install was cut off";
  // The shell around the tool removes the folder after the tool ends, with no code of the killed
  // program involved.
  EXPECT_TRUE(wait_for(folder, false)) << "the folder is left";
}

// Run in a child: std::exit(3) is reached only if update_install returns, so status 0 shows the
// exit ended the process.
TEST(UpdateInstall, AStartedInstallerEndsTheProcessWithStatusZero) {
  test::TempDir dir;
  Recorder recorder;
  UpdateHooks hooks = recorder.hooks();
  // With no exit hook, the client uses the program's own exit; the start hook still records and
  // succeeds.
  hooks.exit_process = nullptr;  // the program's own: status 0 at once
  const auto release = release_for(dir.str(), hooks);
  EXPECT_EXIT(
      {
        (void)update_install(release, bytes_of("MZ"));
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "");
}

// The desktop's default handler for ".exe" files is a recording script
// registered in a private XDG data and config home, started as its Exec line
// says: through another program, from a quoted path with a blank.
TEST(UpdateInstall, TheDefaultStartUsesTheDesktopsHandlerForTheFile) {
  // The installer's handler is found through a private mimeapps.list and desktop entry, and the
  // script records what it was started with.
  test::TempDir dir;
  const fs::path record = dir / "record.txt";
  const fs::path script = dir / "my handler.sh";
  // The record is written to a ".part" file and then renamed, so the poll below never reads it
  // half written.
  test::write_file(script, "#!/bin/sh\n{ printf '%s\\n' \"$KIV_HANDLER\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > " +
                               test::shell_quote(record.string() + ".part") + "\nmv " +
                               test::shell_quote(record.string() + ".part") + " " +
                               test::shell_quote(record.string()) + "\n");
  fs::permissions(script, fs::perms::owner_all);
  fs::create_directories(dir / "data/applications");
  fs::create_directories(dir / "config");
  // Maps the type of ".exe" files to the test's desktop entry.
  test::write_file(dir / "config/mimeapps.list",
                   "[Default Applications]\napplication/x-ms-dos-executable=kiv-test-runner.desktop\n");
  const std::string installer = (dir / "KIV PDF-1.3.0-installer.exe").string();
  test::write_file(installer, "MZ");
  struct Case {
    const char* name;
    std::string exec;  // as the desktop entry file holds it
    std::string handler_variable;
  } cases[] = {
      {"quoted program path", "\"" + script.string() + "\" %f", ""},
      {"started through env", "env KIV_HANDLER=yes \"" + script.string() + "\" %f --then", "yes"},
  };
  // Each case rewrites the desktop entry with its own Exec line before the start.
  for (const auto& c : cases) {
    fs::remove(record);
    test::write_file(dir / "data/applications/kiv-test-runner.desktop",
                     "[Desktop Entry]\nType=Application\nName=Runner\nExec=" + c.exec +
                         "\nMimeType=application/x-ms-dos-executable;\n");
    // GIO reads the desktop's settings once per process: ask in a child.
    EXPECT_EXIT(
        {
          setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
          setenv("XDG_DATA_DIRS", (dir / "data").string().append(":/usr/share").c_str(), 1);
          setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
          const auto started = installer_start_default({installer, {"/P", "/ARGS", "a b.pdf"}});
          std::exit(started ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "")
        << c.name;
    // The start is detached and does not wait, so the record is polled every 25 ms, up to 200
    // times.
    for (int i = 0; i < 200 && !fs::exists(record); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // The file and arguments go where %f stands: for "%f --then" the record lists the installer,
    // "/P", "/ARGS", "a b.pdf", then "--then"; the quoted case prints an empty KIV_HANDLER line
    // first.
    const std::string after = c.handler_variable.empty() ? "" : "--then\n";
    EXPECT_EQ(test::read_file(record),
              c.handler_variable + "\n" + installer + "\n/P\n/ARGS\na b.pdf\n" + after)
        << c.name;
  }

  // No handler for the type: the text the update dialog shows.
  EXPECT_EXIT(
      {
        setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        setenv("XDG_DATA_DIRS", (dir / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        const auto started = installer_start_default({(dir / "x.unknowntype").string(), {}});
        std::exit(!started && started.error().text() ==
                                  "no application is associated with the installer"
                      ? 0
                      : 5);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kiv
