#include "ai/ai_folder.h"

#include <gtest/gtest.h>

#include <map>

#include "support/test_app.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// Builds one folder from a short description: "s" server, "m" model,
// "p" projector, "M" a folder named like the model.
void make_folder(const fs::path& folder, std::string_view parts) {
  fs::create_directories(folder);
  if (parts.find('s') != std::string_view::npos) test::write_file(folder / "llama-server", "#!");
  if (parts.find('m') != std::string_view::npos) test::write_file(folder / "model.gguf", "m");
  if (parts.find('p') != std::string_view::npos) test::write_file(folder / "mmproj.gguf", "p");
  if (parts.find('M') != std::string_view::npos) fs::create_directories(folder / "model.gguf");
}

TEST(AiFolder, StatusFollowsTheFirstCompleteFolder) {
  struct Case {
    const char* name;
    const char* own;     // this build's folder
    const char* pdf;     // the folder of the "KIV PDF" identifier
    const char* velmar;  // the folder of the "KIV Velmar" identifier
    const char* status;
    const char* found;  // which folder `ai_folder_find` answers
  };
  const Case cases[] = {
      {"own complete with projector", "smp", "", "", R"({"ready":true,"vision":true})", "own"},
      {"own complete", "sm", "", "smp", R"({"ready":true,"vision":false})", "own"},
      {"velmar serves", "m", "", "smp", R"({"ready":true,"vision":true})", "velmar"},
      {"pdf before velmar", "", "sm", "smp", R"({"ready":true,"vision":false})", "pdf"},
      {"projector alone is no vision", "mp", "s", "", R"({"ready":false,"vision":false})", "own"},
      {"a folder named like the model", "sMp", "", "", R"({"ready":false,"vision":false})", "own"},
      {"nothing anywhere", "", "", "", R"({"ready":false,"vision":false})", "own"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestApp test;
    // A Velmar build: its own identifier differs from both list entries'
    // first, so the own folder and the PDF folder are distinct.
    test.config.identifier = "com.example.kiv.desktop";
    const fs::path data = test.dir / "data";
    const std::map<std::string, fs::path> folders = {
        {"own", data / "com.example.kiv.desktop/ai"},
        {"pdf", data / "com.example.kiv.pdf/ai"},
        {"velmar", data / "com.example.kiv.velmar/ai"}};
    make_folder(folders.at("own"), c.own);
    make_folder(folders.at("pdf"), c.pdf);
    make_folder(folders.at("velmar"), c.velmar);

    EXPECT_EQ(ai_folder_find(test.app), folders.at(c.found).string());
    EXPECT_EQ(test::reply_json(test::run_command(test.app, "kiv_ai_ready", Body(Json::object()))),
              c.status);
  }
}

TEST(AiFolder, NoDataHomeMeansNoFolderAndNotReady) {
  test::TestApp test;
  make_folder(test.dir / "data/com.example.kiv.pdf/ai", "smp");
  test.app.folders.data_home.reset();
  EXPECT_EQ(ai_folder_path(test.app), std::nullopt);
  EXPECT_EQ(ai_folder_find(test.app), std::nullopt);
  EXPECT_EQ(test::reply_json(test::run_command(test.app, "kiv_ai_ready", Body(Json::object()))),
            R"({"ready":false,"vision":false})");
}

TEST(AiFolder, LinksToFilesCount) {
  test::TestApp test;
  const fs::path own = test.dir / "data/com.example.kiv.pdf/ai";
  make_folder(test.dir / "elsewhere", "sm");
  fs::create_directories(own);
  fs::create_symlink(test.dir / "elsewhere/llama-server", own / "llama-server");
  fs::create_symlink(test.dir / "elsewhere/model.gguf", own / "model.gguf");
  EXPECT_TRUE(ai_files_present(own.string()));
  fs::remove(test.dir / "elsewhere/model.gguf");
  EXPECT_FALSE(ai_files_present(own.string()));
}

}  // namespace
}  // namespace kiv
