/*
 * Builds one shared, read-only update client from settings, then uses it to ask the configured
 * endpoints for a release, download the announced package and check its signature.
 * update_client_make validates the settings and the running version and fills any missing hooks
 * with defaults. update_query and update_download both take their HTTP options from the client.
 * Each UpdateRelease holds a pointer to that client, through which the download reads the size
 * limit and the signature check reads the public key.
 */
#include "update/update_client.h"

#include "update/http_get.h"
#include "update/minisign.h"
#include "update/update_install.h"

namespace kiv {
namespace {

HttpGetOptions get_options(const UpdateClient& client, const std::string& accept) {
  HttpGetOptions options;
  options.accept = accept;
  options.user_agent = "kiv-update-client/" + client.running.text();
  options.ca_file = client.settings.ca_file;
  options.trusted_pem = client.settings.test_cert_pem;
  options.trusted_host = client.settings.test_cert_host;
  options.stall_seconds = client.settings.stall_seconds;
  return options;
}

void replace_all(std::string& text, std::string_view from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains the placeholder is
  // not expanded again and the loop ends.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The endpoint's placeholders, the percent-encoded forms first.
std::string endpoint_url(std::string url, const UpdateClient& client) {
  const UpdateSettings& s = client.settings;
  const std::string version = client.running.text();
  const std::string kind = s.installer_kind.value_or("unknown");
  // A missing installer kind becomes "unknown" in both forms. With target "linux" and arch
  // "x86_64", "/{{target}}/{{arch}}" becomes "/linux/x86_64".
  replace_all(url, "%7B%7Bcurrent_version%7D%7D", version);
  replace_all(url, "%7B%7Btarget%7D%7D", s.target);
  replace_all(url, "%7B%7Barch%7D%7D", s.arch);
  replace_all(url, "%7B%7Bbundle_type%7D%7D", kind);
  replace_all(url, "{{current_version}}", version);
  replace_all(url, "{{target}}", s.target);
  replace_all(url, "{{arch}}", s.arch);
  replace_all(url, "{{bundle_type}}", kind);
  return url;
}

bool success_status(long status) { return status >= 200 && status <= 299; }

// An announcement is a few hundred bytes; a reply that goes on and on is not one.
constexpr std::size_t kMaxAnnouncementBytes = std::size_t{1} << 20;

}  // namespace

Result<std::shared_ptr<const UpdateClient>> update_client_make(UpdateSettings settings,
                                                               const std::string& running_version,
                                                               std::vector<std::string> args,
                                                               UpdateHooks hooks) {
  // Every check returns before any hook is filled, so invalid settings give no client at all.
  if (settings.endpoints.empty()) return fail(kNoEndpoints);
  auto running = semver_parse(running_version);
  if (!running) return fail("the running version " + running_version + " is not a semantic version");
  if (settings.install_mode != "passive" && settings.install_mode != "basicUi" &&
      settings.install_mode != "quiet") {
    return fail("unknown installer mode " + settings.install_mode);
  }
  // After these four lines every hook is set.
  if (!hooks.start_installer) hooks.start_installer = installer_start_default;
  if (!hooks.exit_process) hooks.exit_process = installer_exit_default;
  if (!hooks.run_package_tool) hooks.run_package_tool = package_tool_run_default;
  if (!hooks.program_found) hooks.program_found = program_found_default;
  auto client = std::make_shared<UpdateClient>();
  client->settings = std::move(settings);
  client->running = std::move(*running);
  client->args = std::move(args);
  client->hooks = std::move(hooks);
  // The client is handed out as a pointer to const, so its settings cannot change after the checks
  // above.
  return std::shared_ptr<const UpdateClient>(std::move(client));
}

Result<std::optional<UpdateRelease>> update_query(const std::shared_ptr<const UpdateClient>& client) {
  const HttpGetOptions options = get_options(*client, "application/json");
  std::optional<CommandError> last_failure;
  // Endpoints are tried in order and the first valid release wins. Each failure replaces
  // last_failure, so the error returned comes from the last endpoint that failed.
  for (const auto& endpoint : client->settings.endpoints) {
    std::string body;
    bool wanted = false;
    bool too_large = false;
    auto status = http_get(
        endpoint_url(endpoint, *client), options,
        [&](const HttpStart& start) {
          // A 204 reply is not read and, as checked below, ends the whole query with no release.
          // Other non-2xx replies skip the endpoint without recording a failure, so if every
          // endpoint answers that way the result is kNoValidRelease.
          wanted = success_status(start.status) && start.status != 204;
          return wanted;
        },
        [&](std::span<const std::uint8_t> chunk) {
          // Comparing with the room left, rather than adding to body.size(), cannot overflow, and
          // body never grows past the cap.
          too_large = chunk.size() > kMaxAnnouncementBytes - body.size();
          if (!too_large) body.append(chunk.begin(), chunk.end());
          return !too_large;
        });
    if (!status) {
      last_failure = status.error();
      continue;
    }
    if (*status == 204) return std::nullopt;
    if (!wanted) continue;
    if (too_large) {
      last_failure = CommandError("the release JSON is larger than 1 MiB");
      continue;
    }
    auto release = announcement_release(body, client);
    if (release) return release;
    last_failure = release.error();
  }
  return std::unexpected(last_failure.value_or(CommandError(kNoValidRelease)));
}

Result<Bytes> update_download(
    const UpdateRelease& release,
    const std::function<void(std::size_t, std::optional<std::uint64_t>)>& on_chunk,
    const std::function<void()>& on_end) {
  const HttpGetOptions options = get_options(*release.client, "application/octet-stream");
  // The limit bounds both the declared Content-Length and the bytes actually received, since the
  // header may be missing.
  const std::uint64_t limit = release.client->settings.max_package_bytes;
  Bytes package;
  std::optional<std::uint64_t> total;
  bool too_large = false;
  auto status = http_get(
      release.download_url, options,
      [&](const HttpStart& start) {
        // The total is read before the status check. A declared size over the limit makes the
        // start callback refuse the body, for example a 5 MiB Content-Length against a 4 MiB
        // limit.
        total = content_length_total(start.content_length);
        if (!success_status(start.status)) return false;
        too_large = total && *total > limit;
        return !too_large;
      },
      [&](std::span<const std::uint8_t> chunk) {
        // This uses the same room-left test as update_query. on_chunk is called only for bytes
        // kept, with the declared total, which is empty when the header was missing or unreadable.
        if (chunk.size() > limit - package.size()) {
          too_large = true;
          return false;
        }
        package.insert(package.end(), chunk.begin(), chunk.end());
        on_chunk(chunk.size(), total);
        return true;
      });
  // A transport error is reported first, then the size limit, then the HTTP status with its reason
  // phrase when one is known.
  if (!status) return std::unexpected(status.error());
  if (too_large) return fail(package_too_large_text(limit));
  if (!success_status(*status)) {
    std::string text = "Download request failed with status: " + std::to_string(*status);
    if (const std::string reason = http_reason_phrase(*status); !reason.empty()) {
      text += " " + reason;
    }
    return fail(text);
  }
  // on_end runs only after a complete, successful download.
  on_end();
  return package;
}

std::string package_too_large_text(std::uint64_t limit) {
  // The limit is shown in whole MiB, rounded down, so 1572864 bytes gives "1 MiB".
  return "the update package is larger than " + std::to_string(limit >> 20) + " MiB";
}

Result<void> update_signature_verify(const UpdateRelease& release,
                                     std::span<const std::uint8_t> package) {
  return minisign_verify(release.client->settings.pubkey, release.signature, package,
                         release.version);
}

std::optional<std::uint64_t> content_length_total(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string_view text = *value;
  // The value may start with '+' and must otherwise be only digits, so "", "+", " 12" and "12a"
  // give none. Any value beyond 64 bits also gives none, by the same bound test as semver parsing.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t total = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (total > (UINT64_MAX - digit) / 10) return std::nullopt;
    total = total * 10 + digit;
  }
  return total;
}

}  // namespace kiv
