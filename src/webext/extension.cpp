// The web-process extension: sets up each new window of the main frame of the
// main window's web view, and no other frame or pop-up: it gives the window
// the message channel and runs the main window's start function there, with
// the invoke key and the native road, before any script can reach the
// window. A frame's own window object is the only place the channel is put,
// so a frame of another origin inside a page cannot reach it; and each
// function acts only for the document it was made for, while that document
// is shown.
#include <gmodule.h>
#include <jsc/jsc.h>
#include <webkit2/webkit-web-extension.h>

#include <string>

#include "webext/document.h"
#include "webext/message_channel.h"
#include "webext/native_call.h"
#include "webext/page_messages.h"

namespace kiv::webext {
namespace {

const Document& document_of(gpointer data) { return *static_cast<Document*>(data); }

void post_message_fn(JSCValue* text, gpointer data) {
  WebKitWebPage* page = nullptr;
  JSCContext* context = calling_context(document_of(data), &page);
  if (context == nullptr) return;
  channel_post(page, document_of(data), context, text);
  g_object_unref(context);
}

void native_fn(JSCValue* text, JSCValue* raw, JSCValue* done, gpointer data) {
  if (!jsc_value_is_function(done)) return;
  WebKitWebPage* page = nullptr;
  JSCContext* context = calling_context(document_of(data), &page);
  if (context == nullptr) return;
  native_call(page, document_of(data), context, text, raw, done);
  g_object_unref(context);
}

// Each function carries its own copy of the document's record.
JSCValue* function_of(JSCContext* context, const char* name, GCallback callback,
                      WebKitWebPage* page, WebKitFrame* frame, guint64 id, guint params,
                      GType first, GType second, GType third) {
  return jsc_value_new_function(
      context, name, callback, new Document(page, frame, id),
      [](gpointer data) { delete static_cast<Document*>(data); }, G_TYPE_NONE, params, first,
      second, third);
}

// What the program handed this process at its start.
struct Start {
  guint64 main_page = 0;
  std::string script;
  std::string key;
};

Start& start_of_process() {
  static Start start;
  return start;
}

// Runs the start function in the new window: no other script can run while
// WebKit reports the window made, so the bridge takes the window's own
// globals, and no page ever holds the key or the native road.
void start_window(JSCContext* context, WebKitWebPage* page, WebKitFrame* frame) {
  const Start& start = start_of_process();
  const guint64 id = document_id_make();
  JSCValue* window = jsc_context_get_global_object(context);
  JSCValue* ipc = jsc_value_new_object(context, nullptr, nullptr);
  JSCValue* post = function_of(context, "postMessage", G_CALLBACK(post_message_fn), page, frame, id,
                               1, JSC_TYPE_VALUE, G_TYPE_NONE, G_TYPE_NONE);
  jsc_value_object_define_property_data(ipc, "postMessage", JSC_VALUE_PROPERTY_ENUMERABLE, post);
  JSCValue* freeze = jsc_context_evaluate(context, "Object.freeze", -1);
  if (JSCValue* frozen = jsc_value_function_call(freeze, JSC_TYPE_VALUE, ipc, G_TYPE_NONE)) {
    g_object_unref(frozen);
  }
  // Neither writable nor configurable: the page cannot put its own in place.
  jsc_value_object_define_property_data(window, page_messages::kIpcGlobal, JSCValuePropertyFlags{},
                                        ipc);
  JSCValue* native = function_of(context, "native", G_CALLBACK(native_fn), page, frame, id, 3,
                                 JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  JSCValue* function = jsc_context_evaluate(context, start.script.c_str(),
                                            static_cast<gssize>(start.script.size()));
  if (function && jsc_value_is_function(function)) {
    if (JSCValue* done = jsc_value_function_call(function, G_TYPE_STRING, start.key.c_str(),
                                                 JSC_TYPE_VALUE, native, G_TYPE_NONE)) {
      g_object_unref(done);
    }
  }
  jsc_context_clear_exception(context);
  if (function) g_object_unref(function);
  for (JSCValue* value : {native, freeze, post, ipc, window}) g_object_unref(value);
}

// Whether the window has been set up before. WebKit clears the same window
// object again when it keeps a window for the next document (an empty first
// document's window, taken on by a page of its origin): whatever scripts
// did to the window since stays, so it is not set up again, and the
// window's first bridge, which acts only for its first document, sends
// nothing for the next.
bool seen_before(JSCContext* context) {
  JSCValue* window = jsc_context_get_global_object(context);
  const bool seen = jsc_value_object_has_property(window, page_messages::kIpcGlobal);
  g_object_unref(window);
  return seen;
}

// Each new window of the main window's main frame is set up once, in the
// moment WebKit has made it and no script has run in it. Pop-ups, whatever
// their host or user agent, are other pages, and get nothing.
void window_object_cleared_cb(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
  const Start& start = start_of_process();
  if (start.main_page == 0 || webkit_web_page_get_id(page) != start.main_page ||
      !webkit_frame_is_main_frame(frame)) {
    return;
  }
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  if (!seen_before(context)) start_window(context, page, frame);
  g_object_unref(context);
}

}  // namespace
}  // namespace kiv::webext

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, GVariant* data) {
  kiv::webext::the_extension = extension;
  // Without the program's start data (another program's web view, say) the
  // extension sets up nothing.
  if (data == nullptr ||
      !g_variant_is_of_type(data, G_VARIANT_TYPE(kiv::page_messages::kStartType))) {
    return;
  }
  auto& start = kiv::webext::start_of_process();
  const char* script = nullptr;
  const char* key = nullptr;
  g_variant_get(data, "(t&s&s)", &start.main_page, &script, &key);
  start.script = script;
  start.key = key;
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(kiv::webext::window_object_cleared_cb), nullptr);
}
