/*
 * Writes replies as compact JSON and makes string values from bytes that may not be UTF-8.
 */
#include "common/json.h"

#include "common/utf8.h"

namespace kiv {

std::string json_text(const Json& value) {
  // An indent of -1 gives compact output, false keeps non-ASCII as UTF-8, and replace puts U+FFFD
  // for bad bytes.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json json_string_lossy(std::string_view bytes) { return Json(utf8_lossy(bytes)); }

}  // namespace kiv
