#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kiv {

// How long an update waits for another package tool to finish: long enough
// for the package tools that run by themselves (the daily upgrades) to end a
// usual round; the window title says why the update waits.
inline constexpr long kPackageLockWaitSeconds = 120;

// The built-in configuration: made once at start from values fixed at build
// time, read-only afterwards, read by every thread without a lock.
struct Config {
  std::optional<std::string> product_name;  // "KIV PDF", "KIV Velmar" or another
  std::string version;                      // "1.2.2"
  std::string identifier;                   // this build's application identifier
  std::string identifier_pdf;               // the "KIV PDF" build's identifier
  std::string identifier_velmar;            // the "KIV Velmar" build's identifier
  std::string web_host;                     // the maker's web host
  std::optional<std::uint16_t> web_port;    // set only by test builds
  std::string update_endpoint;              // URL template with {{target}}, {{arch}}, {{current_version}}
  std::string update_pubkey;                // base64 of a minisign public-key file
  std::string install_mode;                 // "passive"
  // The kind of installer that installed this copy ("deb"); none for a copy
  // installed any other way.
  std::optional<std::string> installer_kind;
  std::string package_program;              // "/usr/bin/kiv-pdf", where the Debian package puts it
  std::string deb_package;                  // "kiv-pdf", the Debian package's name
  std::string package_tools_dir;            // "/usr/bin", where pkexec, dpkg and apt-get are
  long package_lock_wait_seconds = kPackageLockWaitSeconds;
  std::string main_program_name;            // "kiv-pdf", the installed program file
  std::string package_name;                 // "kiv-desktop"
  std::string package_authors;              // "Quellin"
  std::string package_description;          // "KIV · Quellin"
  // Hosts on which a page may open windows of the web view's own, in the order
  // they are tested: the web host, the platform's hosting-service host, the
  // authentication back-end's domain, the two sign-in hosts.
  std::vector<std::string> allowed_hosts;
  // Test and demo builds only: the one PEM certificate that the web view and
  // the update client trust for the web host. Empty in a release build.
  std::string test_tls_cert_pem;
};

}  // namespace kiv
