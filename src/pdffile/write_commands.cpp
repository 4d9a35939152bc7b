/*
 * Carries out the two piecewise write commands. Each takes a raw body piece and reads its offset
 * and last mark from the request headers. kiv_write names a file under the documents root that may
 * be new; kiv_pdf_write names an already opened PDF by number. Both check the body, then their own
 * parameters, resolve the target, and pass everything to write_piece, whose answer (the next
 * offset or the failure) they return unchanged. kiv_pdf_write also refuses a first piece that does
 * not start with "%PDF-", before any part file exists.
 */
#include "pdffile/write_commands.h"

#include <algorithm>
#include <array>

#include "pdffile/documents_root.h"
#include "pdffile/header_text.h"
#include "pdffile/part_file.h"

namespace kiv {
namespace {

// The checks both commands make first, in this order.
Result<const Bytes*> piece_of(const Body& body) {
  // A JSON body leaves this pointer null.
  const Bytes* piece = std::get_if<Bytes>(&body);
  if (piece == nullptr) return fail("raw body expected");
  // Exactly kMaxPieceBytes is still accepted; one byte more is refused.
  if (piece->size() > kMaxPieceBytes) return fail("piece too big");
  return piece;
}

std::optional<std::uint64_t> offset_of(const Headers& headers) {
  const auto text = header_text(headers, "x-kiv-at");
  // An absent header and text that decimal_number rejects both give none, so the caller answers
  // "no offset" either way.
  return text ? decimal_number(*text) : std::nullopt;
}

// An exact comparison, so "01", "1 " or "true" do not mark the last piece.
bool is_last(const Headers& headers) { return header_text(headers, "x-kiv-last") == "1"; }

}  // namespace

Result<std::uint64_t> kiv_write(const App& app, const Body& body, const Headers& headers) {
  auto piece = piece_of(body);
  if (!piece) return std::unexpected(piece.error());
  const auto path_text = header_text(headers, "x-kiv-path");
  if (!path_text) return fail("no path");
  // The header is form-decoded, for example "a%20b.txt" or "a+b.txt" becomes "a b.txt".
  const std::string path = form_path(*path_text);
  const auto at = offset_of(headers);
  if (!at) return fail("no offset");
  const bool last = is_last(headers);
  // With create set, the missing parent folders of a new file are made.
  auto target = resolve_in_root(app, path, /*create=*/true);
  if (!target) return std::unexpected(target.error());
  // **piece takes the Bytes out of both the Result and the pointer.
  return write_piece(*target, *at, **piece, last);
}

Result<std::uint64_t> kiv_pdf_write(const Opened& opened, const Body& body,
                                    const Headers& headers) {
  auto piece = piece_of(body);
  if (!piece) return std::unexpected(piece.error());
  const auto at = offset_of(headers);
  if (!at) return fail("no offset");
  const bool last = is_last(headers);
  const auto n_text = header_text(headers, "x-kiv-n");
  // A missing or unparsable "x-kiv-n" reaches opened_get as none, which selects PDF 0.
  const std::optional<std::uint64_t> n = n_text ? decimal_number(*n_text) : std::nullopt;
  auto target = opened_get(opened, n);
  if (!target) return std::unexpected(target.error());
  // Checked before the part file is touched, so a wrong first piece leaves no trace.
  static constexpr std::array<std::uint8_t, 5> kMagic = {'%', 'P', 'D', 'F', '-'};
  // Only a first piece is checked. A 4-byte "%PDF" or an empty last piece at offset 0 is refused,
  // while later pieces are passed on unread.
  if (*at == 0 && ((*piece)->size() < kMagic.size() ||
                   !std::equal(kMagic.begin(), kMagic.end(), (*piece)->begin()))) {
    return fail("not a PDF");
  }
  return write_piece(*target, *at, **piece, last);
}

}  // namespace kiv
