#include "gui/ipc_scheme.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <optional>

#include "gui/main_thread.h"
#include "shell/bridge.h"

namespace kiv {
namespace {

void visit_header_cb(const char* name, const char* value, gpointer data) {
  (*static_cast<const HeaderVisit*>(data))(name, value);
}

// The request's headers where WebKit keeps them, walked in place.
HeaderWalk headers_in_place(SoupMessageHeaders* headers) {
  if (headers == nullptr) return nullptr;
  return [headers](const HeaderVisit& visit) {
    soup_message_headers_foreach(headers, visit_header_cb, const_cast<HeaderVisit*>(&visit));
  };
}

// At most `limit` bytes of the request's body, or none when it is longer.
// WebKit is asked for the body only here: it ends the program when asked for
// one that a page made of a Blob, so no request gets this far without the key.
std::optional<Bytes> read_body(WebKitURISchemeRequest* request, std::size_t limit) {
  Bytes body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (stream == nullptr) return body;
  constexpr std::size_t kPiece = 1 << 20;
  bool longer = false;
  for (;;) {
    // One byte beyond the limit tells a longer body from one that fits.
    const std::size_t want = std::min(kPiece, limit + 1 - body.size());
    const std::size_t old = body.size();
    body.resize(old + want);
    gsize got = 0;
    const gboolean ok =
        g_input_stream_read_all(stream, body.data() + old, want, &got, nullptr, nullptr);
    body.resize(old + got);
    if (body.size() > limit) longer = true;
    if (longer || !ok || got < want) break;
  }
  g_object_unref(stream);  // the stream holds WebKit's copy of the body
  if (longer) return std::nullopt;
  return body;
}

void free_bytes_cb(gpointer data) { delete static_cast<Bytes*>(data); }

// Main thread only: WebKit does not promise that finishing elsewhere is safe.
void finish(WebKitURISchemeRequest* request, IpcResponse response) {
  auto* body = new Bytes(std::move(response.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(), free_bytes_cb, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* reply =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(reply, static_cast<guint>(response.status), nullptr);
  if (!response.content_type.empty()) {
    webkit_uri_scheme_response_set_content_type(reply, response.content_type.c_str());
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(reply, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, reply);
  g_object_unref(reply);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void ipc_scheme_request(WebKitURISchemeRequest* request, Bridge& bridge,
                        const WindowLabelOf& label_of) {
  IpcRequest ipc;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  ipc.method = method ? method : "GET";
  ipc.url = webkit_uri_scheme_request_get_uri(request);
  // The bridge looks at the headers and asks for the body while this
  // handler runs, when it does: WebKit keeps both with the request.
  ipc.headers = headers_in_place(webkit_uri_scheme_request_get_http_headers(request));
  ipc.body = [request](std::size_t limit) { return read_body(request, limit); };
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  ipc.webview_alive = view != nullptr;
  if (view != nullptr) {
    ipc.window_label = label_of(view);
    if (const char* uri = webkit_web_view_get_uri(view)) ipc.page_url = uri;
  }
  g_object_ref(request);
  // The holder lets go of the request on the main thread whether or not the
  // bridge answered. A dropped request ends as a failed load, with no status,
  // header or body: left open, it would keep WebKit's copy of its body for as
  // long as the page lives.
  struct Held {
    WebKitURISchemeRequest* request = nullptr;
    bool answered = false;
    ~Held() {
      main_thread_post([request = request, answered = answered] {
        if (!answered) {
          GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "dropped");
          webkit_uri_scheme_request_finish_error(request, error);
          g_error_free(error);
        }
        g_object_unref(request);
      });
    }
  };
  auto held = std::make_shared<Held>();
  held->request = request;
  bridge.handle_ipc(std::move(ipc), [held](IpcResponse response) {
    main_thread_post([held, response = std::move(response)]() mutable {
      held->answered = true;
      finish(held->request, std::move(response));
    });
  });
}

}  // namespace kiv
