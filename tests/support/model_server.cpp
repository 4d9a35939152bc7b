/*
 * Sets up the script-driven model server in a folder and reads back what it did. Installation
 * copies the script as "llama-server" beside a placeholder "model.gguf" and a behaviour file. The
 * server's "server.log" is then read by leading word, and its "start" lines are parsed as JSON
 * into ServerStart records. Chat requests are built and answers parsed in both the single-object
 * and the streamed "data:" event forms. The process probes answer through kill, /proc and waitid
 * without reaping anything.
 */
#include "support/model_server.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "common/json.h"
#include "support/temp_dir.h"

namespace kiv::test {

void install_model_server(const std::filesystem::path& folder, std::string_view behaviour_json) {
  std::filesystem::create_directories(folder);
  const auto program = folder / "llama-server";
  std::filesystem::copy_file(std::filesystem::path(KIV_SOURCE_DIR) / "tests/ai/llama_server.py",
                             program, std::filesystem::copy_options::overwrite_existing);
  // Owner read, write and execute plus group read and execute, so the copied script can be run as
  // a program.
  std::filesystem::permissions(program, std::filesystem::perms::owner_all |
                                            std::filesystem::perms::group_read |
                                            std::filesystem::perms::group_exec);
  // The model file only has to exist; its content is a short text.
  write_file(folder / "model.gguf", "GGUF test model");
  set_server_behaviour(folder, behaviour_json);
}

void set_server_behaviour(const std::filesystem::path& folder, std::string_view behaviour_json) {
  // Rewrites the whole file, so a later call replaces the switches given at install time.
  write_file(folder / "behaviour.json", behaviour_json);
}

std::vector<std::string> server_log(const std::filesystem::path& folder, std::string_view word) {
  std::vector<std::string> lines;
  // A missing log yields no lines.
  std::ifstream log(folder / "server.log");
  // The space keeps one word from matching a longer one; with word "chat", the line "chat {...}"
  // gives "{...}" but "chatter x" gives nothing.
  const std::string prefix = std::string(word) + " ";
  for (std::string line; std::getline(log, line);) {
    if (line.starts_with(prefix)) lines.push_back(line.substr(prefix.size()));
  }
  return lines;
}

std::vector<ServerStart> server_starts(const std::filesystem::path& folder) {
  std::vector<ServerStart> starts;
  for (const std::string& line : server_log(folder, "start")) {
    const Json start = Json::parse(line);
    starts.push_back({start["pid"].get<pid_t>(), start["cwd"].get<std::string>(),
                      start["argv"].get<std::vector<std::string>>(),
                      start["key_from"].get<std::string>()});
  }
  return starts;
}

std::string chat_request(std::string_view text, bool stream) {
  Json request = {{"messages", Json::array({{{"role", "user"}, {"content", text}}})}};
  if (stream) request["stream"] = true;
  return request.dump();
}

std::string chat_answer_text(std::string_view answer) {
  constexpr std::string_view kData = "data: ";
  constexpr std::string_view kDone = "data: [DONE]\n\n";
  try {
    // A completion is one JSON object; only a streamed answer begins with "data: ".
    if (!answer.starts_with(kData)) {
      return Json::parse(answer)["choices"][0]["message"]["content"].get<std::string>();
    }
    if (!answer.ends_with(kDone)) {
      ADD_FAILURE() << "streamed events without their end: " << answer;
      return {};
    }
    std::string text;
    // With the terminator gone, the loop sees only content events.
    answer.remove_suffix(kDone.size());
    while (!answer.empty()) {
      const std::size_t end = answer.find("\n\n");
      if (!answer.starts_with(kData) || end == std::string_view::npos) {
        ADD_FAILURE() << "not an event: " << answer;
        return {};
      }
      // For "data: {...}\n\n", end is the index of "\n\n", so the JSON runs from index 6 up to
      // end.
      const Json event = Json::parse(answer.substr(kData.size(), end - kData.size()));
      text += event["choices"][0]["delta"]["content"].get<std::string>();
      // Skips the event and its two newlines, leaving the next event at the front.
      answer.remove_prefix(end + 2);
    }
    return text;
  } catch (const Json::exception& error) {
    // Only the first 200 characters are quoted, to keep a large answer out of the failure message.
    ADD_FAILURE() << error.what() << " in " << answer.substr(0, 200);
    return {};
  }
}

// Signal 0 only checks for the process. EPERM means it exists under another user, so only ESRCH
// counts as gone.
bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

bool process_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  // Without a readable stat file, the process may already be gone; the kill probe decides.
  if (!std::getline(stat, text)) return process_gone(pid);
  // The state follows the command name, which is in parentheses and may
  // hold any character.
  const std::size_t close = text.rfind(')');
  // With stat "42 (a) b) Z 1", rfind finds the last ')', and the state letter is two bytes
  // further, past the space.
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

bool child_reapable(pid_t pid) {
  siginfo_t info{};
  // WNOWAIT leaves the child reapable and WNOHANG returns at once. With info zeroed, si_pid stays
  // 0 while the child still runs.
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
  return info.si_pid == pid;
}

std::vector<std::string> proc_entries(pid_t pid, const char* name) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/" + name);
  std::vector<std::string> entries;
  // Reads up to each NUL; a missing file gives no entries.
  for (std::string entry; std::getline(file, entry, '\0');) entries.push_back(entry);
  return entries;
}

std::vector<pid_t> processes_mentioning(std::string_view text) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Only all-digit entries in /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream cmdline(entry.path() / "cmdline");
    std::stringstream content;
    content << cmdline.rdbuf();
    // The search runs over the raw bytes, where arguments are separated by NULs, not spaces. A
    // process that ends mid-scan reads as empty.
    if (content.str().find(text) != std::string::npos) found.push_back(std::stoi(name));
  }
  return found;
}

}  // namespace kiv::test
