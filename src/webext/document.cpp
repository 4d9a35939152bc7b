#include "webext/document.h"

#include <array>
#include <cstring>

#include "platform/random.h"

namespace kiv::webext {

WebKitWebExtension* the_extension = nullptr;

Document::Document(WebKitWebPage* web_page, WebKitFrame* main_frame, guint64 number)
    : page(webkit_web_page_get_id(web_page)),
      frame(WEBKIT_FRAME(g_object_ref(main_frame))),
      id(number) {}

Document::~Document() { g_object_unref(frame); }

guint64 document_id_make() {
  guint64 id = 0;
  while (id == 0) {
    std::array<std::uint8_t, sizeof id> bytes{};
    platform::os_random(bytes);
    std::memcpy(&id, bytes.data(), sizeof id);
  }
  return id;
}

bool frame_shows(guint64 page, WebKitFrame* frame, JSCContext* context) {
  if (webkit_web_extension_get_page(the_extension, page) == nullptr) return false;
  // The same document's context is always the same object while anyone
  // holds it, and the caller does: another object is another document.
  JSCContext* current =
      webkit_frame_get_js_context_for_script_world(frame, webkit_script_world_get_default());
  const bool same = current != nullptr && current == context;
  if (current) g_object_unref(current);
  return same;
}

JSCContext* calling_context(const Document& document, WebKitWebPage** page) {
  // The context of a native function's callback is the one of the document
  // (the global object) the function was made in, whoever holds it now.
  JSCContext* context = jsc_context_get_current();
  *page = webkit_web_extension_get_page(the_extension, document.page);
  if (context == nullptr || !frame_shows(document.page, document.frame, context)) return nullptr;
  return JSC_CONTEXT(g_object_ref(context));
}

std::string document_url(JSCContext* context) {
  JSCValue* window = jsc_context_get_global_object(context);
  JSCValue* location = jsc_value_object_get_property(window, "location");
  JSCValue* href = jsc_value_object_get_property(location, "href");
  char* text = jsc_value_is_string(href) ? jsc_value_to_string(href) : nullptr;
  std::string url = text ? text : "";
  g_free(text);
  for (JSCValue* value : {href, location, window}) g_object_unref(value);
  jsc_context_clear_exception(context);
  return url;
}

}  // namespace kiv::webext
