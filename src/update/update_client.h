#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/command_error.h"
#include "common/config.h"
#include "common/reply.h"
#include "platform/process.h"
#include "update/semver.h"

namespace kiv {

// The architecture this build runs on, as update addresses name it.
#if defined(__x86_64__)
inline constexpr const char* kUpdateArch = "x86_64";
#elif defined(__aarch64__)
inline constexpr const char* kUpdateArch = "aarch64";
#elif defined(__i386__)
inline constexpr const char* kUpdateArch = "i686";
#else
inline constexpr const char* kUpdateArch = "unknown";
#endif

inline constexpr const char* kNoEndpoints = "Updater does not have any endpoints set.";
inline constexpr const char* kNoValidRelease = "Could not fetch a valid release JSON from the remote";
// The program's packages are tens of megabytes; the whole package is held in
// memory until it is verified, so a reply far beyond that is refused early.
inline constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{512} << 20;
inline constexpr long kStallSeconds = 30;

// An installer start as the system is asked for it: the file to open and its
// command-line arguments.
struct InstallerStart {
  std::string file;
  std::vector<std::string> args;
  // When set, a folder of the run's own: the run outlives this program (its
  // end neither signals nor takes the run down), keeps the folder locked
  // while it lasts and removes it when it ends.
  std::string folder_removed_at_end = {};
};

// Where the install step reaches the system. The program uses the defaults;
// tests record instead.
struct UpdateHooks {
  // The shell's clean-up before the process ends; may be empty.
  std::function<void()> cleanup_before_exit;
  // Starts the installer with the desktop's default handler for its file.
  std::function<Result<void>(const InstallerStart&)> start_installer;
  // Ends the process at once with status 0; returning means it did not.
  std::function<void()> exit_process;
  // Runs a program of the system's package tools, given by its full path,
  // and waits for its end, handing each piece of its output to the hook as
  // it arrives. Fails only when it cannot be started.
  std::function<Result<platform::Finished>(const InstallerStart&, const platform::OutputHook&)>
      run_package_tool;
  // Whether the program file (a full path) is there to run.
  std::function<bool(const std::string&)> program_found;
};

struct UpdateSettings {
  std::vector<std::string> endpoints;  // URL templates, tried in order
  std::string pubkey;                  // base64 of a minisign public-key file
  std::string install_mode;            // "passive", "basicUi" or "quiet"
  std::string product_name;            // names the written installer file
  std::string temp_dir;                // the user's temporary folder
  std::string target = "linux";
  std::string arch = kUpdateArch;
  // The kind of installer that installed the running copy ("deb"); none when
  // unknown.
  std::optional<std::string> installer_kind;
  // The program file that the Debian package installs, which the program
  // restarts into after installing one.
  std::string package_program;
  // The name of the Debian package that holds this program.
  std::string deb_package;
  // The folder of the package tools (pkexec, dpkg-deb, dpkg, dpkg-query,
  // apt-get), each run by its full path.
  std::string package_tools_dir = "/usr/bin";
  // A folder of the program's own where a verified package is kept for the
  // user to install by hand when the program could not; empty: none is kept.
  std::string kept_dir;
  // How long the package tools wait for another package tool to finish.
  long package_lock_wait_seconds = kPackageLockWaitSeconds;
  // A package larger than this is refused, whether its reply announces the
  // size or the bytes only show it.
  std::uint64_t max_package_bytes = kMaxPackageBytes;
  // A transfer that receives nothing for this long ends.
  long stall_seconds = kStallSeconds;
  std::string ca_file;                 // extra trusted certificate, tests only
  // Test and demo builds: the one certificate trusted for the web host.
  std::string test_cert_pem;
  std::string test_cert_host;
};

struct UpdateClient {
  UpdateSettings settings;
  Semver running;
  std::vector<std::string> args;  // the program's own arguments, its path first
  UpdateHooks hooks;
};

// A newer release the server announced.
struct UpdateRelease {
  std::string version;          // normalised semantic version
  std::string current_version;  // the running version
  std::string download_url;
  std::string signature;        // base64 of a minisign signature file
  std::shared_ptr<const UpdateClient> client;
};

// The full path of the package tool `name`.
inline std::string package_tool(const UpdateSettings& settings, const std::string& name) {
  return settings.package_tools_dir + "/" + name;
}

// Fails with kNoEndpoints when there is no endpoint, and when the running
// version or the installer mode is not valid. Empty hooks get the system's.
Result<std::shared_ptr<const UpdateClient>> update_client_make(UpdateSettings settings,
                                                               const std::string& running_version,
                                                               std::vector<std::string> args,
                                                               UpdateHooks hooks);

// Asks the endpoints in order. None when the server has nothing newer.
Result<std::optional<UpdateRelease>> update_query(const std::shared_ptr<const UpdateClient>& client);

// Downloads the package. `on_chunk` gets each chunk's length and the total the
// reply announced; `on_end` runs once after the whole body has arrived. A
// package beyond the size limit fails before its bytes are kept.
Result<Bytes> update_download(
    const UpdateRelease& release,
    const std::function<void(std::size_t, std::optional<std::uint64_t>)>& on_chunk,
    const std::function<void()>& on_end);

// The failure text of a package beyond the size limit (in bytes).
std::string package_too_large_text(std::uint64_t limit);

// Checks the package against the release's signature and the built-in key.
Result<void> update_signature_verify(const UpdateRelease& release,
                                     std::span<const std::uint8_t> package);

// The "Content-Length" value as a total: an unsigned decimal number with an
// optional leading "+"; none for anything else.
std::optional<std::uint64_t> content_length_total(const std::optional<std::string>& value);

// Parses an announcement and picks the platform entry; none when its version
// is not newer than the running one.
Result<std::optional<UpdateRelease>> announcement_release(
    const std::string& body, const std::shared_ptr<const UpdateClient>& client);

}  // namespace kiv
