#pragma once

#include <cstdint>

#include "common/app.h"
#include "common/headers.h"
#include "common/reply.h"
#include "pdffile/opened.h"

namespace kiv {

// The piecewise writes. The piece is the raw body (at most 32 MiB), written
// from the body as received; the parameters come from the headers "x-kiv-at"
// (required), "x-kiv-last" ("1" marks the last piece), and "x-kiv-path" or
// "x-kiv-n". Each answers the offset of the next piece or the failure's text;
// a failure before the part file is touched leaves the disk unchanged (but for
// the parent folders kiv_write makes). Main thread only.

inline constexpr std::uint64_t kMaxPieceBytes = 33554432;  // 32 MiB

// A piece of a documents-folder file named by "x-kiv-path" (form-urlencoded).
Result<std::uint64_t> kiv_write(const App& app, const Body& body, const Headers& headers);

// A piece of the opened PDF "x-kiv-n" (absent or invalid: 0). The first piece
// must begin with "%PDF-".
Result<std::uint64_t> kiv_pdf_write(const Opened& opened, const Body& body,
                                    const Headers& headers);

}  // namespace kiv
