#include "webext/native_call.h"

#include <gio/gunixfdlist.h>

#include <cstring>
#include <string>
#include <utility>

#include "platform/memory.h"
#include "platform/os_error.h"
#include "webext/message_text.h"
#include "webext/page_messages.h"
#include "webext/region_pool.h"

namespace kiv::webext {
namespace {

RegionPool& pool() {
  static RegionPool regions;
  return regions;
}

// A call between its message and its reply.
struct Pending {
  platform::SharedRegion region;
  guint64 page;
  WebKitFrame* frame;
  JSCContext* context;
  JSCValue* done;
};

// Takes the value.
void run_done(JSCValue* done, bool ok, JSCValue* value) {
  JSCValue* result =
      jsc_value_function_call(done, G_TYPE_BOOLEAN, ok, JSC_TYPE_VALUE, value, G_TYPE_NONE);
  if (result) g_object_unref(result);
  g_object_unref(value);
  jsc_context_clear_exception(jsc_value_get_context(done));
}

void fail_done(JSCValue* done, const std::string& text) {
  run_done(done, false, jsc_value_new_string(jsc_value_get_context(done), text.c_str()));
}

void fail_done(JSCValue* done, int error) {
  fail_done(done, page_messages::kRegionFailure + platform::os_error_text(error));
}

// The reply's value in the page: the text, or a fresh ArrayBuffer holding a
// copy of the region's bytes.
platform::SysResult<JSCValue*> reply_value(JSCContext* context, Pending& call, unsigned char kind,
                                           const char* text, guint64 length) {
  if (kind != page_messages::kBytes) return jsc_value_new_string(context, text);
  if (auto mapped = call.region.map_at_least(length); !mapped) {
    return std::unexpected(mapped.error());
  }
  JSCValue* array = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, length);
  if (length > 0) {
    // The page's new buffer is fresh memory: in huge pages, filling it costs
    // far fewer page faults, which cost more than the copy itself.
    gsize elements = 0;
    void* fresh = jsc_value_typed_array_get_data(array, &elements);
    platform::prefer_huge_pages(fresh, length);
    std::memcpy(fresh, call.region.data(), length);
  }
  JSCValue* buffer = jsc_value_typed_array_get_buffer(array);
  g_object_unref(array);
  return buffer;
}

void reply_cb(GObject* page, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<Pending*>(data);
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(page), result, nullptr);
  // No reply, or not ours: the program dropped the call, and so does the
  // page. A document that is gone gets nothing either.
  if (reply != nullptr &&
      g_strcmp0(webkit_user_message_get_name(reply), page_messages::kReply) == 0 &&
      frame_shows(call->page, call->frame, call->context)) {
    GVariant* params = webkit_user_message_get_parameters(reply);
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE(page_messages::kReplyType))) {
      guchar kind = 0;
      const char* text = nullptr;
      guint64 length = 0;
      g_variant_get(params, "(y&st)", &kind, &text, &length);
      auto value = reply_value(jsc_value_get_context(call->done), *call, kind, text, length);
      if (value)
        run_done(call->done, kind != page_messages::kFailure, *value);
      else
        fail_done(call->done, value.error());
    }
  }
  if (reply) g_object_unref(reply);
  g_object_unref(call->done);
  g_object_unref(call->context);
  g_object_unref(call->frame);
  pool().give(std::move(call->region));
  delete call;
}

}  // namespace

void native_call(WebKitWebPage* page, const Document& document, JSCContext* context,
                 JSCValue* text, JSCValue* raw, JSCValue* done) {
  const std::uint8_t* bytes = nullptr;
  gsize length = 0;
  const bool has_raw = jsc_value_is_array_buffer(raw) || jsc_value_is_typed_array(raw);
  if (jsc_value_is_array_buffer(raw)) {
    bytes = static_cast<const std::uint8_t*>(jsc_value_array_buffer_get_data(raw, &length));
  } else if (has_raw) {
    gsize elements = 0;
    bytes = static_cast<const std::uint8_t*>(jsc_value_typed_array_get_data(raw, &elements));
    length = jsc_value_typed_array_get_size(raw);
  }
  // Refused before any region grows for it: a region keeps its size.
  if (length > kMaxBodyBytes) return fail_done(done, kBodyTooLarge);
  // Refused here, as the program would refuse it, before the program has to
  // take it in.
  GBytes* form = message_text(text);
  if (g_bytes_get_size(form) > kMaxMessageTextBytes) {
    g_bytes_unref(form);
    return fail_done(done, kMessageTooLarge);
  }
  auto region = pool().take();
  if (!region) {
    g_bytes_unref(form);
    return fail_done(done, region.error());
  }
  if (length > 0) {
    if (auto reserved = region->reserve(length); !reserved) {
      g_bytes_unref(form);
      pool().give(std::move(*region));
      return fail_done(done, reserved.error());
    }
    std::memcpy(region->data(), bytes, length);
  }
  GUnixFDList* fds = g_unix_fd_list_new();
  g_unix_fd_list_append(fds, region->fd(), nullptr);
  const std::string url = document_url(context);
  WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
      page_messages::kInvoke,
      g_variant_new("(@aystbt)", g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, form, TRUE),
                    url.c_str(), document.id, has_raw, static_cast<guint64>(length)),
      fds);
  g_bytes_unref(form);
  g_object_unref(fds);
  auto* call =
      new Pending{std::move(*region), document.page, WEBKIT_FRAME(g_object_ref(document.frame)),
                  JSC_CONTEXT(g_object_ref(context)), JSC_VALUE(g_object_ref(done))};
  webkit_web_page_send_message_to_view(page, message, nullptr, reply_cb, call);
}

}  // namespace kiv::webext
