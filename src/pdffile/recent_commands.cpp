/*
 * Turns the stored recent-PDF paths into entries for the listing, and reopens one path by its key.
 * Reopening numbers the path in the opened list and moves it to the front of the recent list.
 */
#include "pdffile/recent_commands.h"

#include "common/utf8.h"
#include "pdffile/opened.h"
#include "pdffile/path_id.h"
#include "pdffile/pdf_paths.h"
#include "pdffile/recent_pdfs.h"
#include "platform/files.h"

namespace kiv {

std::optional<Json> recent_entry_from_path(const std::string& path) {
  if (!is_pdf_file(path)) return std::nullopt;
  auto info = platform::path_info(path, /*follow=*/true);
  // Modification times before 1970 are negative and are skipped.
  if (!info || info->mtime_ms < 0) return std::nullopt;
  const auto name = file_name(path);
  if (!name) return std::nullopt;
  Json entry;
  // The key hashes the path as stored, so a link keeps its own key.
  entry["key"] = path_id(path);
  entry["name"] = utf8_lossy(*name);
  entry["size"] = info->size;
  entry["at"] = static_cast<std::uint64_t>(info->mtime_ms);
  return entry;
}

Json kiv_pdf_recent(const App& app) {
  Json entries = Json::array();
  for (const std::string& path : recent_pdf_load(app)) {
    if (auto entry = recent_entry_from_path(path)) entries.push_back(std::move(*entry));
  }
  return entries;
}

Json kiv_pdf_reopen(const App& app, const std::string& rec) {
  for (const std::string& path : recent_pdf_load(app)) {
    // A key that matches a path that is no longer a PDF file is passed over.
    if (path_id(path) != rec || !is_pdf_file(path)) continue;
    // Merging one path answers exactly one number, so front() always exists.
    const std::uint64_t number = opened_merge(*app.opened, {path}).front();
    recent_pdf_add(app, {path});
    return number;
  }
  return nullptr;
}

}  // namespace kiv
