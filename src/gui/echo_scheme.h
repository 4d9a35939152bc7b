#pragma once

#include <webkit2/webkit2.h>

#include "common/app.h"

namespace kiv {

// Benchmark builds only: the scheme "kivecho" answers
// kivecho://localhost/<at>/<len> with those bytes of PDF 0, read as
// kiv_pdf_read reads them but without the bridge, so that the bridge's cost
// can be measured against a bare custom scheme in the same run; the scheme
// "kivplain" answers kivplain://localhost/read/<at>/<len> and
// kivplain://localhost/write/<at>/<len>/<last> with the microseconds a plain
// native read of PDF 0, or write of "plain.bin" in the documents folder, of
// that piece took; the scheme "kivheaders" asks WebKit for a request's
// headers, as the bridge does, and drops the request, so that what WebKit
// itself costs a request of large headers can be told from the bridge's
// work. Other builds register nothing.
void echo_scheme_register(WebKitWebContext* context, App& app);

}  // namespace kiv
