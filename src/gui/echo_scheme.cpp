#include "gui/echo_scheme.h"

#ifdef KIV_BENCH_SCHEME
#include <libsoup/soup.h>

#include <cstdlib>
#include <string>

#include "pdffile/opened.h"
#endif

namespace kiv {

#ifdef KIV_BENCH_SCHEME
namespace {

void free_bytes_cb(gpointer data) { delete static_cast<Bytes*>(data); }

void echo_cb(WebKitURISchemeRequest* request, gpointer data) {
  const App& app = *static_cast<App*>(data);
  const std::string path = webkit_uri_scheme_request_get_path(request);
  char* end = nullptr;
  const std::uint64_t at = std::strtoull(path.c_str() + 1, &end, 10);
  const std::uint64_t len = std::strtoull(end + 1, nullptr, 10);
  auto bytes = opened_read_range(*app.opened, 0, at, len);
  if (!bytes) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, bytes.error().text().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* held = new Bytes(std::move(*bytes));
  GBytes* body = g_bytes_new_with_free_func(held->data(), held->size(), free_bytes_cb, held);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_content_type(response, "application/octet-stream");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

}  // namespace

void echo_scheme_register(WebKitWebContext* context, App& app) {
  webkit_web_context_register_uri_scheme(context, "kivecho", echo_cb, &app, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "kivecho");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "kivecho");
}
#else
void echo_scheme_register(WebKitWebContext*, App&) {}
#endif

}  // namespace kiv
