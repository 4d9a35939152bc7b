// The web-process extension: gives the main frame of the main window's pages
// the page's native functions, and no other frame or pop-up any. A frame's
// own window object is the only place they are put, so a frame of another
// origin inside a page cannot reach them.
#include <gmodule.h>
#include <jsc/jsc.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <string>

#include "webext/native_call.h"
#include "webext/page_messages.h"

namespace kiv::webext {
namespace {

WebKitWebExtension* the_extension = nullptr;

// Where a function was put: its page, named by its id so that a page that
// has gone away is found missing instead of being used after its end, and
// its main frame.
struct Caller {
  guint64 page;
  WebKitFrame* frame;
  ~Caller() { g_object_unref(frame); }
};

WebKitWebPage* page_of(gpointer data) {
  return webkit_web_extension_get_page(the_extension, static_cast<Caller*>(data)->page);
}

// The URL of the document that called: the functions live in the main frame
// only. Neither the page's nor the frame's URL will do: both already name the
// next page while it loads and the caller still runs. The document's own
// location is fixed (neither writable nor configurable), so no page script
// can answer in its place.
std::string caller_url(gpointer data) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(
      static_cast<Caller*>(data)->frame, webkit_script_world_get_default());
  JSCValue* window = jsc_context_get_global_object(context);
  JSCValue* location = jsc_value_object_get_property(window, "location");
  JSCValue* href = jsc_value_object_get_property(location, "href");
  char* text = jsc_value_is_string(href) ? jsc_value_to_string(href) : nullptr;
  std::string url = text ? text : "";
  g_free(text);
  for (GObject* object :
       {G_OBJECT(href), G_OBJECT(location), G_OBJECT(window), G_OBJECT(context)}) {
    g_object_unref(object);
  }
  jsc_context_clear_exception(context);
  return url;
}

void post_message_fn(const char* text, gpointer data) {
  WebKitWebPage* page = page_of(data);
  if (page == nullptr) return;
  const std::string url = caller_url(data);
  WebKitUserMessage* message = webkit_user_message_new(
      page_messages::kPost, g_variant_new(page_messages::kPostType, text ? text : "", url.c_str()));
  webkit_web_page_send_message_to_view(page, message, nullptr, nullptr, nullptr);
}

void native_fn(const char* text, JSCValue* raw, JSCValue* done, gpointer data) {
  WebKitWebPage* page = page_of(data);
  if (page == nullptr || !jsc_value_is_function(done)) return;
  native_call(page, caller_url(data), text ? text : "", raw, done);
}

JSCValue* function_of(JSCContext* context, const char* name, GCallback callback,
                      WebKitWebPage* page, WebKitFrame* frame, guint params, GType first,
                      GType second, GType third) {
  auto* caller = new Caller{webkit_web_page_get_id(page), WEBKIT_FRAME(g_object_ref(frame))};
  return jsc_value_new_function(
      context, name, callback, caller, [](gpointer data) { delete static_cast<Caller*>(data); },
      G_TYPE_NONE, params, first, second, third);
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
  JSCValue* window = jsc_context_get_global_object(context);
  JSCValue* ipc = jsc_value_new_object(context, nullptr, nullptr);
  JSCValue* post = function_of(context, "postMessage", G_CALLBACK(post_message_fn), page, frame, 1,
                               G_TYPE_STRING, G_TYPE_NONE, G_TYPE_NONE);
  jsc_value_object_define_property_data(ipc, "postMessage", JSC_VALUE_PROPERTY_ENUMERABLE, post);
  JSCValue* freeze = jsc_context_evaluate(context, "Object.freeze", -1);
  if (JSCValue* frozen = jsc_value_function_call(freeze, JSC_TYPE_VALUE, ipc, G_TYPE_NONE)) {
    g_object_unref(frozen);
  }
  // Neither writable nor configurable: the page cannot put its own in place.
  jsc_value_object_define_property_data(window, page_messages::kIpcGlobal, JSCValuePropertyFlags{},
                                        ipc);
  JSCValue* native = function_of(context, page_messages::kNativeGlobal, G_CALLBACK(native_fn), page,
                                 frame, 3, G_TYPE_STRING, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  // Configurable, so that the bridge script can take it away from the page.
  jsc_value_object_define_property_data(window, page_messages::kNativeGlobal,
                                        JSC_VALUE_PROPERTY_CONFIGURABLE, native);
  jsc_context_clear_exception(context);
  for (JSCValue* value : {native, freeze, post, ipc, window}) g_object_unref(value);
}

void window_object_cleared_cb(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  if (!in_popup(context)) install(context, page, frame);
  g_object_unref(context);
}

}  // namespace
}  // namespace kiv::webext

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  kiv::webext::the_extension = extension;
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(kiv::webext::window_object_cleared_cb), nullptr);
}
