/*
 * In benchmark builds, three custom schemes are registered on the web context, each marked secure
 * and CORS-enabled. Their callbacks parse numbers out of the request path and work against the App
 * passed as user data. They answer through one shared finish helper that allows any origin, except
 * the headers scheme, which fails every request. Without the build flag, only an empty
 * registration function is compiled.
 */
#include "gui/echo_scheme.h"

#ifdef KIV_BENCH_SCHEME
#include <libsoup/soup.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "pdffile/documents_root.h"
#include "pdffile/opened.h"
#include "pdffile/part_file.h"
#include "platform/files.h"
#endif

namespace kiv {

#ifdef KIV_BENCH_SCHEME
namespace {

// Deletes the heap Bytes behind a GBytes once GLib drops its last reference.
void free_bytes_cb(gpointer data) { delete static_cast<Bytes*>(data); }

// Answers the request with the stream, readable by any origin.
void finish(WebKitURISchemeRequest* request, GInputStream* stream, std::size_t size,
            const char* content_type) {
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(response, content_type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  // finish consumes the caller's reference to `stream`; every caller passes a newly made stream
  // and never unrefs it itself.
  g_object_unref(stream);
}

void echo_cb(WebKitURISchemeRequest* request, gpointer data) {
  const App& app = *static_cast<App*>(data);
  const std::string path = webkit_uri_scheme_request_get_path(request);
  char* end = nullptr;
  // The path is "/<at>/<len>": parsing starts past the leading slash, `end` stops on the next '/',
  // and len is read after it, so "/100/50" gives at 100 and len 50.
  const std::uint64_t at = std::strtoull(path.c_str() + 1, &end, 10);
  const std::uint64_t len = std::strtoull(end + 1, nullptr, 10);
  auto bytes = opened_read_range(*app.opened, 0, at, len);
  if (!bytes) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, bytes.error().text().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The bytes move to the heap so the GBytes can point at them without a copy; free_bytes_cb
  // deletes them with the last reference.
  auto* held = new Bytes(std::move(*bytes));
  GBytes* body = g_bytes_new_with_free_func(held->data(), held->size(), free_bytes_cb, held);
  finish(request, g_memory_input_stream_new_from_bytes(body), g_bytes_get_size(body),
         "application/octet-stream");
  // Drops this function's reference; the memory stream holds its own until WebKit is done with it.
  g_bytes_unref(body);
}

// The plain native transfer of one piece, into or out of one buffer kept
// for the run: what the file system alone costs. Answers the microseconds.
Result<std::int64_t> plain_piece(const App& app, const std::string& path) {
  // Kept for the whole run and grown only to the largest len seen, so allocation stays out of
  // later timings; added bytes are filled with 0x5A.
  static Bytes buffer;
  char* end = nullptr;
  const bool read = path.starts_with("/read/");
  // The numbers start past "/read/" (6 characters) or "/write/" (7): "/write/0/4096/1" gives at 0,
  // len 4096 and last true.
  const std::uint64_t at = std::strtoull(path.c_str() + (read ? 6 : 7), &end, 10);
  const std::uint64_t len = std::strtoull(end + 1, &end, 10);
  const bool last = std::strtoull(end + 1, nullptr, 10) == 1;
  if (buffer.size() < len) buffer.resize(len, 0x5A);
  // The clock starts after parsing and buffer growth, so only the open, seek and read, or the
  // write_piece call, is measured.
  const auto began = std::chrono::steady_clock::now();
  if (read) {
    auto pdf = opened_get(*app.opened, 0);
    if (!pdf) return std::unexpected(pdf.error());
    auto fd = platform::open_file(*pdf, platform::OpenMode::kRead);
    if (!fd || !platform::seek(*fd, at) || !platform::read_full(*fd, {buffer.data(), len})) {
      return fail("plain read failed");
    }
  } else {
    auto target = resolve_in_root(app, "plain.bin", /*create=*/true);
    if (!target) return std::unexpected(target.error());
    if (auto written = write_piece(*target, at, {buffer.data(), len}, last); !written) {
      return std::unexpected(written.error());
    }
  }
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now() - began)
      .count();
}

void plain_cb(WebKitURISchemeRequest* request, gpointer data) {
  auto micros = plain_piece(*static_cast<App*>(data), webkit_uri_scheme_request_get_path(request));
  // Success is answered as a bare JSON number of microseconds, failure as the error text in
  // quotes.
  const std::string text = micros ? std::to_string(*micros) : "\"" + micros.error().text() + "\"";
  // The text is copied with g_strdup because the stream outlives `text`; g_free releases the copy
  // with the stream.
  finish(request,
         g_memory_input_stream_new_from_data(g_strdup(text.c_str()),
                                             static_cast<gssize>(text.size()), g_free),
         text.size(), "application/json");
}

void headers_cb(WebKitURISchemeRequest* request, gpointer) {
  // The result is not used; the call is made only for what it costs.
  webkit_uri_scheme_request_get_http_headers(request);
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "dropped");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

}  // namespace

void echo_scheme_register(WebKitWebContext* context, App& app) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  using Handler = void (*)(WebKitURISchemeRequest*, gpointer);
  for (const auto& [scheme, callback] :
       {std::pair<const char*, Handler>{"kivecho", echo_cb}, {"kivplain", plain_cb},
        {"kivheaders", headers_cb}}) {
    // &app is registered with no destroy notify, so the App has to outlive the web context.
    webkit_web_context_register_uri_scheme(context, scheme, callback, &app, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
}
#else
// Keeps the same signature, so callers compile and call it the same way in every build.
void echo_scheme_register(WebKitWebContext*, App&) {}
#endif

}  // namespace kiv
