// The web-process extension: gives the main frame of the main window's pages
// the page's native functions, and no other frame or pop-up any. A frame's
// own window object is the only place they are put, so a frame of another
// origin inside a page cannot reach them; and each function acts only for
// the document it was put into, while that document is shown.
#include <gmodule.h>
#include <jsc/jsc.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>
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

bool in_popup(JSCContext* context) {
  JSCValue* agent = jsc_context_evaluate(context, "navigator.userAgent", -1);
  char* text = agent ? jsc_value_to_string(agent) : nullptr;
  const std::string mark = std::string(" ") + page_messages::kPopupMark + "/";
  const bool popup = text == nullptr || std::strstr(text, mark.c_str()) != nullptr;
  g_free(text);
  if (agent) g_object_unref(agent);
  return popup;
}

void install(JSCContext* context, WebKitWebPage* page, WebKitFrame* frame) {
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
  JSCValue* native = function_of(context, page_messages::kNativeGlobal, G_CALLBACK(native_fn), page,
                                 frame, id, 3, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  // Configurable, so that the bridge script can take it away from the page.
  jsc_value_object_define_property_data(window, page_messages::kNativeGlobal,
                                        JSC_VALUE_PROPERTY_CONFIGURABLE, native);
  jsc_context_clear_exception(context);
  for (JSCValue* value : {native, freeze, post, ipc, window}) g_object_unref(value);
}

// Neither writable nor configurable, and not enumerable: no script can take
// it away or change it.
void leave_started_mark(JSCContext* context) {
  JSCValue* window = jsc_context_get_global_object(context);
  JSCValue* started = jsc_value_new_boolean(context, TRUE);
  jsc_value_object_define_property_data(window, page_messages::kStartedGlobal,
                                        JSCValuePropertyFlags{}, started);
  jsc_context_clear_exception(context);
  for (JSCValue* value : {started, window}) g_object_unref(value);
}

// Whether the extension has been in this window before. WebKit clears the
// same window object again when it keeps a window for the next document (a
// pop-up's first page after its empty start, once its opener had its
// hands on it): the page's replacements are all in place then, and the
// window already holds what the extension put in the first time, which no
// page can take away.
bool seen_before(JSCContext* context) {
  JSCValue* window = jsc_context_get_global_object(context);
  const bool seen = jsc_value_object_has_property(window, page_messages::kIpcGlobal) ||
                    jsc_value_object_has_property(window, page_messages::kStartedGlobal);
  g_object_unref(window);
  return seen;
}

// Each window is set up once, when it is new and no script has run in it:
// the main frame of the main window gets the native functions, every window
// of a pop-up the mark that keeps the start script out.
void window_object_cleared_cb(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  if (!seen_before(context)) {
    if (in_popup(context))
      leave_started_mark(context);
    else
      install(context, page, frame);
  }
  g_object_unref(context);
}

}  // namespace
}  // namespace kiv::webext

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  kiv::webext::the_extension = extension;
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(kiv::webext::window_object_cleared_cb), nullptr);
}
