#include "ai/ai_import.h"

#include <vector>

#include "ai/ai.h"
#include "ai/ai_folder.h"
#include "ai/ai_server.h"
#include "platform/file_copy.h"
#include "platform/files.h"

namespace kiv {
namespace {

// Holds the import gate of `Ai` for one copy.
class ImportGate {
 public:
  explicit ImportGate(Ai* ai) : ai_(ai) {
    if (ai_ != nullptr) ai_->begin_import();
  }
  ~ImportGate() {
    if (ai_ != nullptr) ai_->end_import();
  }
  ImportGate(const ImportGate&) = delete;
  ImportGate& operator=(const ImportGate&) = delete;

 private:
  Ai* ai_;
};

bool same_folder(const std::string& a, const std::string& b) {
  const auto real_a = platform::canonical_path(a);
  const auto real_b = platform::canonical_path(b);
  return real_a && real_b && *real_a == *real_b;
}

}  // namespace

Result<void> kiv_ai_add_task(Dialogs& dialogs, const std::string& destination, const App& app) {
  const std::string title = app.config->product_name.value_or("KIV") + " \u00b7 ai";
  const auto picked = dialogs.pick_folder(title);
  if (!picked || picked->empty()) return {};

  std::string source = *picked;
  if (auto model = platform::path_info(source + "/" + kModelFile, true);
      !model || !model->is_regular) {
    source += "/ai";
  }
  if (!ai_files_present(source)) return fail("not the ai folder");
  // Picking the own AI folder (or the folder holding it) would copy every
  // file onto itself: there is nothing to import, and the server may go on.
  if (same_folder(source, destination)) return {};

  ImportGate gate(app.ai);
  if (auto made = platform::make_dirs(destination); !made) return fail_os(made.error());
  std::vector<std::string> names;
  auto listed = platform::list_dir(source, [&](platform::DirEntry&& entry) {
    // A flat copy of files: folders, links and special files (a pipe would
    // block the copy for ever) stay behind.
    if (entry.info.is_regular) names.push_back(std::move(entry.name));
  });
  if (!listed) return fail_os(listed.error());
  for (const std::string& name : names) {
    auto copied = platform::copy_file_replacing(source + "/" + name, destination + "/" + name);
    if (!copied) return fail_os(copied.error());
  }
  return {};
}

}  // namespace kiv
