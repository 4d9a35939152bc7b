#pragma once

#include <jsc/jsc.h>
#include <webkit2/webkit-web-extension.h>

#include <string>

namespace kiv::webext {

// The extension, set once when it starts.
extern WebKitWebExtension* the_extension;

// The document that made a page's native functions: every function the
// extension puts into a main frame carries one. A call counts for this
// document, and only while it is the one its frame shows: a function kept
// after a navigation (in a pop-up, a frame, a timer, a closure) acts for no
// one.
struct Document {
  Document(WebKitWebPage* page, WebKitFrame* frame, guint64 id);
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // The page, by its id, so that a page that has gone is found missing
  // instead of being used after its end.
  guint64 page;
  WebKitFrame* frame;  // a reference
  guint64 id;          // the document's number for the program
};

// A fresh document number: random, so that numbers of different web
// processes never meet, and never 0.
guint64 document_id_make();

// Inside a native function's callback: the context of the document whose
// function runs, with a reference, when that document is still the one its
// frame shows and its page exists; else null. `page` is set with it.
JSCContext* calling_context(const Document& document, WebKitWebPage** page);

// Whether `context` (held by the caller) is the document that `frame`, the
// main frame of the page `page`, shows now. A page that has gone (or is
// going) shows nothing: its frame is not asked.
bool frame_shows(guint64 page, WebKitFrame* frame, JSCContext* context);

// The document's own URL. Neither the page's nor the frame's URL will do:
// both already name the next page while it loads and the caller still runs.
// The document's location is fixed (neither writable nor configurable), so no
// page script can answer in its place.
std::string document_url(JSCContext* context);

}  // namespace kiv::webext
