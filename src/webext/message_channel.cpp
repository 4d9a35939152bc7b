/*
 * Sends a page's posted text to the program as a kPost message and runs the script the program
 * answers with in the posting document. channel_post reads the text and refuses one over
 * kMaxMessageTextBytes with a console error in the page. Otherwise it sends the bytes with the
 * document's URL and number. A Posted record, holding references to the frame and the context,
 * rides along as the callback's data. script_cb runs the answer only while the frame still shows
 * that document, then frees the record.
 */
#include "webext/message_channel.h"

#include "webext/message_text.h"
#include "webext/page_messages.h"

namespace kiv::webext {
namespace {

// A posted text waiting for the program's answer.
struct Posted {
  guint64 page;
  WebKitFrame* frame;
  JSCContext* context;
  // Drops the references channel_post took, so the frame and context stay alive while the message
  // waits for its answer.
  ~Posted() {
    g_object_unref(context);
    g_object_unref(frame);
  }
};

void script_cb(GObject* page, GAsyncResult* result, gpointer data) {
  auto* posted = static_cast<Posted*>(data);
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(page), result, nullptr);
  // No answer: the program dropped the text (a wrong invoke key).
  GVariant* params = reply ? webkit_user_message_get_parameters(reply) : nullptr;
  // The script runs only for a kScript reply with "(s)" parameters, and only if frame_shows still
  // finds the posting document in its frame; any other reply is dropped unread.
  if (params && g_strcmp0(webkit_user_message_get_name(reply), page_messages::kScript) == 0 &&
      g_variant_is_of_type(params, G_VARIANT_TYPE(page_messages::kScriptType)) &&
      frame_shows(posted->page, posted->frame, posted->context)) {
    const char* script = nullptr;
    g_variant_get(params, "(&s)", &script);
    if (JSCValue* value = jsc_context_evaluate(posted->context, script, -1)) g_object_unref(value);
    // Clearing keeps a failing answer script from leaving its exception in the context for the
    // next evaluation there.
    jsc_context_clear_exception(posted->context);
  }
  if (reply) g_object_unref(reply);
  // The record is freed on every path, answered or not.
  delete posted;
}

}  // namespace

void channel_post(WebKitWebPage* page, const Document& document, JSCContext* context,
                  JSCValue* text) {
  GBytes* bytes = message_text(text);
  // Refused here, as the program would refuse it, before the program has to
  // take it in.
  if (g_bytes_get_size(bytes) > kMaxMessageTextBytes) {
    g_bytes_unref(bytes);
    // The error runs in the calling document at once, and nothing reaches the program.
    const std::string script = std::string("console.error(\"") + kMessageTooLarge + "\");";
    if (JSCValue* value = jsc_context_evaluate(context, script.c_str(), -1)) g_object_unref(value);
    jsc_context_clear_exception(context);
    return;
  }
  const std::string url = document_url(context);
  WebKitUserMessage* message = webkit_user_message_new(
      page_messages::kPost,
      g_variant_new("(@ayst)", g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes, TRUE),
                    url.c_str(), document.id));
  g_bytes_unref(bytes);
  // The frame and context are referenced so they outlive the send until script_cb runs; the page
  // is kept only as its number.
  auto* posted = new Posted{document.page, WEBKIT_FRAME(g_object_ref(document.frame)),
                            JSC_CONTEXT(g_object_ref(context))};
  webkit_web_page_send_message_to_view(page, message, nullptr, script_cb, posted);
}

}  // namespace kiv::webext
