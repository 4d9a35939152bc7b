#pragma once

#include <jsc/jsc.h>

namespace kiv::webext {

// A text a page hands the message channel or the native road, as the UTF-8
// bytes of its string form, every one of them: a NUL inside is kept, none is
// added after them. Null, and a value whose string form throws, read as no
// text. The caller owns the bytes.
GBytes* message_text(JSCValue* text);

}  // namespace kiv::webext
