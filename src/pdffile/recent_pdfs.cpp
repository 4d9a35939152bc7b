#include "pdffile/recent_pdfs.h"

#include <algorithm>

#include "common/json.h"
#include "common/utf8.h"
#include "pdffile/part_file.h"
#include "pdffile/pdf_paths.h"
#include "platform/files.h"

namespace kiv {
namespace {

std::optional<std::string> read_whole(const std::string& path) {
  auto file = platform::open_file(path, platform::OpenMode::kRead);
  if (!file) return std::nullopt;
  auto info = platform::file_info(*file);
  if (!info || !info->is_regular) return std::nullopt;
  std::string text;
  // The size is a hint: the file may change while it is read.
  std::uint8_t chunk[16384];
  for (;;) {
    auto got = platform::read_full(*file, chunk);
    if (!got) return std::nullopt;
    text.append(reinterpret_cast<const char*>(chunk), *got);
    if (*got < sizeof chunk) return text;
  }
}

}  // namespace

std::optional<std::string> recent_pdf_path(const App& app) {
  if (!app.folders.config_home) return std::nullopt;
  return *app.folders.config_home + "/" + app.config->identifier + "/recent-pdf.json";
}

std::optional<std::string> recent_pdf_text(const std::vector<std::string>& paths) {
  Json list = Json::array();
  for (const std::string& path : paths) {
    if (!utf8_valid(path)) return std::nullopt;
    list.push_back(path);
  }
  return json_text(list);
}

std::optional<std::vector<std::string>> recent_pdf_parse(std::string_view text) {
  // The JSON reader skips a byte-order mark on its own; the file form has none.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> paths;
  paths.reserve(value.size());
  for (auto& item : value) {
    if (!item.is_string()) return std::nullopt;
    paths.push_back(std::move(item.get_ref<std::string&>()));
  }
  return paths;
}

std::vector<std::string> recent_pdf_load(const App& app) {
  const auto file = recent_pdf_path(app);
  if (!file) return {};
  const auto text = read_whole(*file);
  if (!text) return {};
  return recent_pdf_parse(*text).value_or(std::vector<std::string>{});
}

void recent_pdf_add(const App& app, const std::vector<std::string>& paths) {
  const auto file = recent_pdf_path(app);
  if (!file) return;
  std::vector<std::string> list = recent_pdf_load(app);
  // From the last given path to the first, so that they end up in their order
  // and a path given twice takes the place of its first occurrence.
  for (auto given = paths.rbegin(); given != paths.rend(); ++given) {
    std::erase_if(list, [&](const std::string& entry) { return same_path(entry, *given); });
    list.insert(list.begin(), *given);
  }
  if (list.size() > kMaxRecentPdfs) list.resize(kMaxRecentPdfs);
  (void)platform::make_dirs(file->substr(0, file->find_last_of('/')));
  const auto text = recent_pdf_text(list);
  if (!text) return;
  // Replaced through a part file, never rewritten in place: a crash or a full
  // disk during the save leaves the earlier list whole.
  (void)replace_file(*file, std::span(reinterpret_cast<const std::uint8_t*>(text->data()),
                                      text->size()));
}

}  // namespace kiv
