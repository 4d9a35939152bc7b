/*
 * Reads a page value as message bytes: a string's own bytes, anything else empty.
 */
#include "webext/message_text.h"

namespace kiv::webext {

GBytes* message_text(JSCValue* text) {
  GBytes* bytes = jsc_value_is_string(text) ? jsc_value_to_string_as_bytes(text) : nullptr;
  return bytes ? bytes : g_bytes_new(nullptr, 0);
}

}  // namespace kiv::webext
