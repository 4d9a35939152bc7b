#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::test {

// The test model server (tests/ai/llama_server.py), a real process speaking
// the local model server's HTTP protocol on 127.0.0.1.

// Installs it as "llama-server" in the folder, with a "model.gguf" beside it
// and the given behaviour switches (a JSON object, see the script).
void install_model_server(const std::filesystem::path& folder,
                          std::string_view behaviour_json = "{}");
void set_server_behaviour(const std::filesystem::path& folder, std::string_view behaviour_json);

// One start of the server as it logged it.
struct ServerStart {
  pid_t pid = -1;
  std::string cwd;
  std::vector<std::string> argv;
  std::string key_from;  // "argument", "file", "environment" or "none"
};
std::vector<ServerStart> server_starts(const std::filesystem::path& folder);
// The logged lines that begin with the word ("health", "chat").
std::vector<std::string> server_log(const std::filesystem::path& folder, std::string_view word);

// A chat request as pages send it: one user message with the text.
std::string chat_request(std::string_view text, bool stream = false);
// The assistant's text in the server's answer to a chat request: the message
// of a completion, or the deltas of streamed events joined (the events must
// end with "data: [DONE]"). Empty with a test failure when it is neither.
std::string chat_answer_text(std::string_view answer);

// True when no process of that id exists any more, not even unreaped.
bool process_gone(pid_t pid);
// True when the process has ended: gone, or a zombie that its parent (an
// orphan's new parent may never reap) has not reaped.
bool process_ended(pid_t pid);
// True once the child of this process has ended and can be reaped; it is
// left unreaped. A killed multi-threaded child shows 'Z' in /proc before its
// last thread is gone, and only then can its parent reap it.
bool child_reapable(pid_t pid);
// The NUL-separated entries of /proc/<pid>/<name> ("cmdline", "environ").
std::vector<std::string> proc_entries(pid_t pid, const char* name);
// The processes whose command line mentions the text.
std::vector<pid_t> processes_mentioning(std::string_view text);

}  // namespace kiv::test
