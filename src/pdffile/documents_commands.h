#pragma once

#include <cstdint>
#include <string>

#include "common/app.h"
#include "common/json.h"
#include "common/reply.h"
#include "pdffile/file_range.h"

namespace kiv {

// The commands on the documents folder. Each answers its reply value or the
// failure text the page receives; all run on the main thread.

// The entries of a folder below the root as [{"name","dir","size","at"}...].
Result<Json> kiv_list(const App& app, const std::string& dir);
// At most 32 MiB of a file, from the offset `at`.
Result<Bytes> kiv_read(const App& app, const std::string& path, std::uint64_t at,
                       std::uint64_t len);
// Deletes a file or an empty folder; a missing one is no failure.
Result<Json> kiv_delete(const App& app, const std::string& path);
// The root's path as text.
Result<Json> kiv_folder(const App& app);
// Opens the root, a folder or a file's folder in the file manager.
Result<Json> kiv_show(const App& app, const std::string& path);

}  // namespace kiv
