#pragma once

#include <webkit2/webkit2.h>

#include "common/app.h"

namespace kiv {

// Benchmark builds only: the scheme "kivecho" answers
// kivecho://localhost/<at>/<len> with those bytes of PDF 0, read as
// kiv_pdf_read reads them but without the bridge, so that the bridge's cost
// can be measured against a bare custom scheme in the same run. Other builds
// register nothing.
void echo_scheme_register(WebKitWebContext* context, App& app);

}  // namespace kiv
