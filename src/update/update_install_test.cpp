#include "update/update_install.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <zip.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "support/minisign_key.h"
#include "support/temp_dir.h"
#include "update/installer_package.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The start of a Debian package as dpkg-deb writes it: the archive's magic
// and the first member's header.
const std::string kDebHeader =
    "!<arch>\ndebian-binary   1765900000  0     0     100644  4         `\n";

// A ZIP archive made with libzip from (name, content) pairs, in that order.
Bytes make_zip(const test::TempDir& dir, const std::vector<std::pair<std::string, std::string>>& entries) {
  const std::string path = (dir / "made.zip").string();
  fs::remove(path);
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_EXCL, &error);
  EXPECT_NE(zip, nullptr);
  for (const auto& [name, content] : entries) {
    if (name.ends_with('/')) {
      EXPECT_GE(zip_dir_add(zip, name.c_str(), ZIP_FL_ENC_UTF_8), 0);
      continue;
    }
    char* copy = static_cast<char*>(malloc(content.size() + 1));
    memcpy(copy, content.data(), content.size());
    zip_source_t* source = zip_source_buffer(zip, copy, content.size(), 1);
    EXPECT_GE(zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0) << name;
  }
  EXPECT_EQ(zip_close(zip), 0);
  return bytes_of(test::read_file(path));
}

// Everything the install step asked of the system, in order.
struct Recorder {
  std::mutex mutex;
  std::vector<std::string> events;
  std::vector<InstallerStart> starts;
  std::vector<std::string> contents;  // of each started file, read at its start
  Result<void> start_result;
  Result<void> install_result;

  UpdateHooks hooks() {
    return UpdateHooks{
        [this] { add("cleanup"); },
        [this](const InstallerStart& s) -> Result<void> {
          add("start");
          std::lock_guard lock(mutex);
          starts.push_back(s);
          contents.push_back(fs::exists(s.file) ? test::read_file(s.file) : "<missing>");
          return start_result;
        },
        [this] { add("exit"); },
        [this](const InstallerStart& s) -> Result<void> {
          add("install");
          std::lock_guard lock(mutex);
          starts.push_back(s);
          const std::string& file = s.args.empty() ? s.file : s.args.back();
          contents.push_back(fs::exists(file) ? test::read_file(file) : "<missing>");
          return install_result;
        }};
  }
  void add(const std::string& event) {
    std::lock_guard lock(mutex);
    events.push_back(event);
  }
};

UpdateRelease release_for(const std::string& temp_dir, UpdateHooks hooks,
                          const std::string& mode = "passive") {
  UpdateSettings settings;
  settings.package_program = "/usr/bin/kiv-pdf";
  settings.endpoints = {"https://kiv.example/u"};
  settings.install_mode = mode;
  settings.product_name = "KIV PDF";
  settings.temp_dir = temp_dir;
  auto client = update_client_make(settings, "1.2.2", {"/opt/kiv/kiv-pdf", "my plan.pdf"},
                                   std::move(hooks));
  EXPECT_TRUE(client);
  return UpdateRelease{"1.3.0", "1.2.2", "https://kiv.example/p", "", *client};
}

std::vector<std::string> entries_of(const fs::path& dir) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    out.push_back(fs::relative(e.path(), dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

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
  for (const auto& c : cases) {
    EXPECT_EQ(package_kind(bytes_of(c.bytes)), c.kind) << c.bytes;
  }
}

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
    const auto result = update_install(release, c.package);
    ASSERT_TRUE(result) << c.name << ": " << result.error().text();
    // The exit hook returned: the program would restart its own executable.
    EXPECT_EQ(*result, std::nullopt) << c.name;
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"cleanup", "start", "exit"})) << c.name;
    ASSERT_EQ(recorder.starts.size(), 1u) << c.name;
    const auto folders = entries_of(temp);
    ASSERT_FALSE(folders.empty()) << c.name;
    const fs::path folder = temp / folders[0];
    EXPECT_TRUE(folders[0].starts_with("kiv-update-")) << c.name;
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << c.name;
    EXPECT_EQ(entries_of(folder), c.tree) << c.name;
    const InstallerStart& start = recorder.starts[0];
    if (c.file_name.empty()) {
      // The package goes to msiexec, which installs it and relaunches the program.
      EXPECT_EQ(start.file, "msiexec.exe") << c.name;
      ASSERT_EQ(start.args.size(), 6u) << c.name;
      EXPECT_EQ(test::read_file(start.args[1]), c.content) << c.name;
      EXPECT_EQ(start.args[5], "LAUNCHAPPARGS=\"\"\"my plan.pdf\"\"\"") << c.name;
    } else {
      EXPECT_EQ(start.file, (folder / c.file_name).string()) << c.name;
      EXPECT_EQ(recorder.contents[0], c.content) << c.name;
      EXPECT_EQ(start.args, c.args) << c.name;
      EXPECT_NE(fs::status(start.file).permissions() & fs::perms::owner_exec, fs::perms::none) << c.name;
    }
  }
}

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
      {"no installer in the archive", make_zip(dir, {{"readme.txt", "x"}, {"setup.exe/", ""}}), false,
       "binary for the current target not found in the archive", {}},
      {"entry outside the folder", make_zip(dir, {{"../evil.exe", "MZ"}}), false,
       "the update archive has an entry outside its folder", {}},
      {"absolute entry", make_zip(dir, {{"ok.txt", "x"}, {"/tmp/evil.exe", "MZ"}}), false,
       "the update archive has an entry outside its folder", {}},
      {"broken archive", bytes_of(std::string("PK\x03\x04", 4) + "garbage"), false, "", {}},
      {"start refused", bytes_of("MZ"), true, refused, {"cleanup", "start"}},
      {"zipped start refused", make_zip(dir, {{"a.exe", "MZ"}}), true, refused, {"cleanup", "start"}},
  };
  for (const auto& c : cases) {
    const fs::path temp = dir / c.name;
    fs::create_directories(temp);
    Recorder recorder;
    if (c.start_fails) recorder.start_result = fail(refused);
    const auto result = update_install(release_for(temp.string(), recorder.hooks()), c.package);
    ASSERT_FALSE(result) << c.name;
    if (!c.expected.empty()) {
      EXPECT_EQ(result.error().text(), c.expected) << c.name;
    } else {
      EXPECT_TRUE(result.error().text().starts_with("the update archive cannot be read: "))
          << result.error().text();
    }
    EXPECT_EQ(recorder.events, c.events) << c.name;
    EXPECT_EQ(entries_of(temp), std::vector<std::string>()) << c.name;
  }
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "evil.exe"));

  // No temporary folder to write into.
  Recorder recorder;
  const auto result = update_install(release_for((dir / "missing").string(), recorder.hooks()),
                                     bytes_of("MZ"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "failed to create temporary directory");
}

TEST(UpdateInstall, ADebianPackageIsInstalledWithConsentAndNamesTheProgramToRestart) {
  test::TempDir dir;
  const std::string deb = kDebHeader + "2.0\n" + "control and data";
  struct Case {
    const char* name;
    Result<void> install;
    std::vector<std::string> events;
  } cases[] = {
      {"installed", {}, {"install", "cleanup"}},
      {"not authorised", fail("the update was not authorised"), {"install"}},
  };
  for (const auto& c : cases) {
    const fs::path temp = dir / c.name;
    fs::create_directories(temp);
    Recorder recorder;
    recorder.install_result = c.install;
    const auto result = update_install(release_for(temp.string(), recorder.hooks()), bytes_of(deb));
    EXPECT_EQ(recorder.events, c.events) << c.name;
    ASSERT_EQ(recorder.starts.size(), 1u) << c.name;
    const InstallerStart& start = recorder.starts[0];
    EXPECT_EQ(start.file, "pkexec") << c.name;
    ASSERT_EQ(start.args.size(), 5u) << c.name;
    EXPECT_EQ(Args(start.args.begin(), start.args.end() - 1),
              (Args{"/usr/bin/apt-get", "install", "--yes", "--no-remove"})) << c.name;
    // The package sat in a new private folder while it was installed.
    const fs::path package = start.args.back();
    EXPECT_EQ(package.filename(), "KIV PDF-1.3.0.deb") << c.name;
    EXPECT_EQ(package.parent_path().parent_path(), temp) << c.name;
    EXPECT_TRUE(package.parent_path().filename().string().starts_with("kiv-update-")) << c.name;
    EXPECT_EQ(recorder.contents[0], deb) << c.name;
    // Either way, nothing is left.
    EXPECT_EQ(entries_of(temp), std::vector<std::string>()) << c.name;
    if (c.install) {
      ASSERT_TRUE(result) << c.name << ": " << result.error().text();
      EXPECT_EQ(*result, "/usr/bin/kiv-pdf") << c.name;
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().text(), c.install.error().text()) << c.name;
    }
  }
}

// The package installer's stand-in is a real program that answers as the
// privilege prompt and the package tools do.
TEST(UpdateInstall, ThePackageInstallWaitsAndNamesWhatStoppedIt) {
  test::TempDir dir;
  const fs::path record = dir / "record.txt";
  struct Case {
    const char* name;
    std::string script;  // the body after the recording line
    std::string expected;  // empty: success
  } cases[] = {
      {"installed", "sleep 0.3; exit 0", ""},
      {"prompt dismissed", "exit 126", "the update was not authorised"},
      {"no permission",
       "echo 'Error executing command as another user: Not authorized' >&2; echo >&2;"
       " echo 'This incident has been reported.' >&2; exit 127",
       "Error executing command as another user: Not authorized"},
      {"installer failed",
       "echo 'Reading package lists...'; echo 'E: Unmet dependencies.' >&2;"
       " echo 'E: Could not get lock /var/lib/dpkg/lock-frontend' >&2;"
       " echo 'N: a note' >&2; exit 100",
       "Could not get lock /var/lib/dpkg/lock-frontend"},
      {"killed", "kill -9 $$", "the package installer ended with status 137"},
  };
  for (const auto& c : cases) {
    const fs::path script = dir / "pkexec";
    fs::remove(record);
    test::write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + test::shell_quote(record.string()) +
                                 "\n" + c.script + "\n");
    fs::permissions(script, fs::perms::owner_all);
    const auto result = package_install_default({script.string(), {"/usr/bin/apt-get", "a b.deb"}});
    EXPECT_EQ(test::read_file(record), "/usr/bin/apt-get\na b.deb\n") << c.name;
    if (c.expected.empty()) {
      EXPECT_TRUE(result) << c.name << ": " << result.error().text();
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().text(), c.expected) << c.name;
    }
  }
  const auto missing = package_install_default({(dir / "none" / "pkexec").string(), {}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "the update needs " + (dir / "none" / "pkexec").string() +
                                        ", which is not installed");
}

TEST(UpdateInstall, AStartedInstallerEndsTheProcessWithStatusZero) {
  test::TempDir dir;
  Recorder recorder;
  UpdateHooks hooks = recorder.hooks();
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
  test::TempDir dir;
  const fs::path record = dir / "record.txt";
  const fs::path script = dir / "my handler.sh";
  test::write_file(script, "#!/bin/sh\n{ printf '%s\\n' \"$KIV_HANDLER\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > " +
                               test::shell_quote(record.string() + ".part") + "\nmv " +
                               test::shell_quote(record.string() + ".part") + " " +
                               test::shell_quote(record.string()) + "\n");
  fs::permissions(script, fs::perms::owner_all);
  fs::create_directories(dir / "data/applications");
  fs::create_directories(dir / "config");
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
    for (int i = 0; i < 200 && !fs::exists(record); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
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
