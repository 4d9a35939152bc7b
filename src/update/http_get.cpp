#include "update/http_get.h"

#include <curl/curl.h>

#include <cctype>
#include <chrono>
#include <memory>
#include <mutex>

#include "platform/self_process.h"

namespace kiv {
namespace {

struct Transfer {
  CURL* curl = nullptr;
  const std::function<bool(const HttpStart&)>* on_start = nullptr;
  const std::function<bool(std::span<const std::uint8_t>)>* on_chunk = nullptr;
  bool started = false;
  bool dropped = false;
  // When a byte last arrived, and how many had by then.
  std::chrono::steady_clock::time_point last_progress = std::chrono::steady_clock::now();
  curl_off_t received = 0;
  std::chrono::seconds stall_limit{0};
  bool stalled = false;
};

// libcurl calls this at least once a second while the transfer runs.
int progress_cb(void* user, curl_off_t, curl_off_t now_received, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  const auto now = std::chrono::steady_clock::now();
  if (now_received != t->received) {
    t->received = now_received;
    t->last_progress = now;
    return 0;
  }
  if (now - t->last_progress < t->stall_limit) return 0;
  t->stalled = true;
  return 1;  // ends the transfer
}

HttpStart current_start(CURL* curl) {
  HttpStart start;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &start.status);
  curl_header* header = nullptr;
  if (curl_easy_header(curl, "Content-Length", 0, CURLH_HEADER, -1, &header) == CURLHE_OK) {
    start.content_length = header->value;
  }
  return start;
}

std::size_t write_cb(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (!t->started) {
    t->started = true;
    if (!(*t->on_start)(current_start(t->curl))) {
      t->dropped = true;
      return 0;  // ends the transfer
    }
  }
  if (!(*t->on_chunk)({reinterpret_cast<const std::uint8_t*>(data), length})) {
    t->dropped = true;
    return 0;
  }
  return length;
}

// A variable that is set and not empty.
std::optional<std::string> env(const char* name) {
  auto value = platform::env_var(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

bool starts_with_nocase(const std::string& text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// The host of an address in lower case, or none when it does not parse.
std::optional<std::string> url_host(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  char* host = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return std::nullopt;
  std::string out(host);
  curl_free(host);
  for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

}  // namespace

std::string http_stalled_text(long seconds) {
  return "the update server sent nothing for " + std::to_string(seconds) + " seconds";
}

Result<long> http_get(const std::string& url, const HttpGetOptions& options,
                      const std::function<bool(const HttpStart&)>& on_start,
                      const std::function<bool(std::span<const std::uint8_t>)>& on_chunk) {
  static std::once_flag global_init;
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return fail("the HTTP client could not start");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
      curl_slist_append(nullptr, ("Accept: " + options.accept).c_str()), &curl_slist_free_all);

  Transfer transfer{curl.get(), &on_start, &on_chunk};
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  // Addresses come from the update server: never let one read local files or
  // speak another protocol.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Once an address is https, a redirect must not step down to plain http:
  // the signature binds the package, but the announcement decides which
  // version is offered.
  const bool secure = starts_with_nocase(url, "https://");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  // libcurl's own low-speed limit averages over several seconds; a stall is
  // measured here from the last byte instead.
  if (options.stall_seconds > 0) {
    transfer.stall_limit = std::chrono::seconds(options.stall_seconds);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, options.stall_seconds);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, progress_cb);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_cb);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  if (!options.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
  if (!options.trusted_pem.empty() && url_host(url) == options.trusted_host) {
    // libcurl copies the blob, so it need not outlive this call.
    curl_blob blob{const_cast<char*>(options.trusted_pem.data()), options.trusted_pem.size(),
                   CURL_BLOB_COPY};
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
  }
  // libcurl reads only the lower-case http_proxy (the upper-case name can be
  // set by CGI hosts); a desktop program honours both, the lower case first.
  // NO_PROXY still applies to a proxy set here.
  const auto proxy = env("HTTP_PROXY");
  if (starts_with_nocase(url, "http://") && !env("http_proxy") && proxy) {
    curl_easy_setopt(c, CURLOPT_PROXY, proxy->c_str());
  }

  const CURLcode rc = curl_easy_perform(c);
  if ((rc == CURLE_ABORTED_BY_CALLBACK && transfer.stalled) ||
      (rc == CURLE_OPERATION_TIMEDOUT && options.stall_seconds > 0)) {
    return fail(http_stalled_text(options.stall_seconds));
  }
  // The first address is https, so only a redirect can name a refused scheme.
  if (rc == CURLE_UNSUPPORTED_PROTOCOL && secure) return fail(kHttpsRedirectLeft);
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && transfer.dropped)) {
    return fail(error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(rc)));
  }
  const HttpStart start = current_start(c);
  if (!transfer.started) {
    transfer.started = true;
    on_start(start);
  }
  return start.status;
}

std::string http_reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

}  // namespace kiv
