#include "pdffile/opened_commands.h"

#include "common/utf8.h"
#include "pdffile/pdf_paths.h"
#include "platform/files.h"

namespace kiv {

std::uint64_t kiv_pdf_count(const Opened& opened) { return opened.count(); }

Json kiv_pdf_opened(const Opened& opened, std::optional<std::uint64_t> n) {
  auto path = opened_get(opened, n);
  if (!path) return nullptr;
  // The file may have been deleted or moved since it was opened.
  auto info = platform::path_info(*path, /*follow=*/true);
  if (!info) return nullptr;
  const auto name = file_name(*path);
  if (!name) return nullptr;
  Json answer;
  answer["name"] = utf8_lossy(*name);
  answer["size"] = info->size;
  return answer;
}

}  // namespace kiv
