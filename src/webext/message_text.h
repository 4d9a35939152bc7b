#pragma once

#include <jsc/jsc.h>

namespace kiv::webext {

// A text a page hands the message channel or the native road, as the UTF-8
// bytes of the string, every one of them: a NUL inside is kept, none is added
// after them. Any other value reads as no text: reading it as one would run
// the page's own code (its toString) in the middle of the call, after the
// call's document was looked at. The caller owns the bytes.
GBytes* message_text(JSCValue* text);

}  // namespace kiv::webext
