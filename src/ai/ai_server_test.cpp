/*
 * Drives the `kiv_ai` command against a scripted test model server that runs as a real process on
 * a real loopback port. The tests check how `Ai` starts, reuses, replaces and stops it. The data
 * home's path holds a space, so arguments must reach the program unsplit. The fixture rebuilds its
 * `Ai` whenever a test needs other timings, stopping the previous server first. Its destructor
 * checks that no process mentioning the test folder outlives the test. A behaviour file chooses
 * each case's readiness delay, failure or reply shape, and logs record starts, health checks and
 * chat requests.
 */
#include "ai/ai_server.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <future>
#include <thread>

#include "ai/ai.h"
#include "support/model_server.h"
#include "support/test_app.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::chat_answer_text;
using test::chat_request;
using test::install_model_server;
using test::process_gone;
using test::processes_mentioning;
using test::reply_bytes;
using test::reply_error;
using test::server_log;
using test::server_starts;
using test::set_server_behaviour;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The real `kiv_ai` road against the test model server: real processes on
// real loopback ports, in a data home whose path holds a space.
class AiServerTest : public ::testing::Test {
 protected:
  AiServerTest() {
    test_.app.folders.data_home = (test_.dir / "local data").string();
    // Must equal what `ai_folder_path` builds: data home, identifier, then "ai".
    folder_ = test_.dir / "local data" / test_.config.identifier / "ai";
    use_timings({.start_limit = 20s});
  }
  ~AiServerTest() override {
    ai_server_stop(test_.app);
    EXPECT_EQ(processes_mentioning(test_.dir.str()), std::vector<pid_t>{});
  }

  void use_timings(AiTimings timings) {
    // Stopping through the old `Ai` first keeps its server from outliving the record that the
    // replacement drops.
    if (ai_) ai_server_stop(test_.app);
    ai_ = std::make_unique<Ai>(timings);
    test_.app.ai = ai_.get();
  }

  Reply chat_body(Body body) { return test::run_command(test_.app, "kiv_ai", std::move(body)); }
  // A chat request with one user message, as pages send it.
  Reply chat(std::string_view text, bool stream = false) {
    return chat_body(Body(bytes_of(chat_request(text, stream))));
  }
  // The assistant's text in a reply, or the error text.
  static std::string answer(const Reply& reply) {
    // Errors come back as their text, so each expectation compares one string whichever way the
    // chat ended.
    if (const auto* error = std::get_if<CommandError>(&reply)) return error->text();
    const Bytes bytes = reply_bytes(reply);
    return chat_answer_text(std::string(bytes.begin(), bytes.end()));
  }

  // Every process the test started must be gone, not even left unreaped.
  void expect_no_server_left() {
    for (const auto& start : server_starts(folder_)) {
      EXPECT_TRUE(process_gone(start.pid)) << "pid " << start.pid;
    }
    EXPECT_EQ(processes_mentioning(folder_.string()), std::vector<pid_t>{});
  }

  test::TestApp test_;
  std::unique_ptr<Ai> ai_;
  fs::path folder_;
};

TEST_F(AiServerTest, StartsOnDemandWithTheArgumentListAndReusesTheServer) {
  // A key the user's own environment holds gives way to the server's.
  ::setenv("LLAMA_API_KEY", "from the user's shell", 1);
  struct Case {
    const char* name;
    bool projector;
  };
  for (const Case& c : {Case{"without projector", false}, Case{"with projector", true}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder_);
    install_model_server(folder_);
    if (c.projector) test::write_file(folder_ / "mmproj.gguf", "projector");
    EXPECT_EQ(ai_->server_info(), std::nullopt);

    EXPECT_EQ(answer(chat("hello")), "echo:hello");
    const auto first = ai_->server_info();
    ASSERT_TRUE(first);
    // `new_key` writes 16 random bytes as two hexadecimal digits each: 32 characters.
    EXPECT_EQ(first->key.size(), 32u);
    EXPECT_EQ(first->key.find_first_not_of("0123456789abcdef"), std::string::npos);

    const auto starts = server_starts(folder_);
    ASSERT_EQ(starts.size(), 1u);
    const std::string dir = folder_.string();
    std::vector<std::string> expected = {dir + "/llama-server",
                                         "-m",
                                         dir + "/model.gguf",
                                         "--host",
                                         "127.0.0.1",
                                         "--port",
                                         std::to_string(first->port),
                                         "-c",
                                         "8192",
                                         "--parallel",
                                         "1"};
    if (c.projector) {
      expected.push_back("--mmproj");
      expected.push_back(dir + "/mmproj.gguf");
    }
    EXPECT_EQ(starts[0].argv, expected);
    // The server runs in its own folder, since `spawn_process` is given that folder as working
    // directory.
    EXPECT_EQ(starts[0].cwd, dir);
    EXPECT_EQ(starts[0].pid, first->pid);
    // Every local user can read the command line; the key travels in the
    // environment, which only this user can read.
    EXPECT_EQ(starts[0].key_from, "environment");
    // No argument carries the key, which a local user could read from the command line.
    for (const std::string& arg : test::proc_entries(first->pid, "cmdline")) {
      EXPECT_EQ(arg.find(first->key), std::string::npos) << arg;
    }
    const auto environment = test::proc_entries(first->pid, "environ");
    EXPECT_EQ(std::count(environment.begin(), environment.end(), "LLAMA_API_KEY=" + first->key), 1);
    EXPECT_EQ(std::count_if(environment.begin(), environment.end(),
                            [](const std::string& e) { return e.starts_with("LLAMA_API_KEY="); }),
              1);

    // The second request reuses the process, its port and its key.
    EXPECT_EQ(answer(chat("again")), "echo:again");
    EXPECT_EQ(server_starts(folder_).size(), 1u);
    const auto second = ai_->server_info();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->pid, first->pid);
    EXPECT_EQ(second->port, first->port);
    EXPECT_EQ(second->key, first->key);
    // One log line per forwarded request, with its byte count and content type, shows that both
    // requests reached the same server.
    EXPECT_EQ(server_log(folder_, "chat"),
              (std::vector<std::string>{
                  std::to_string(chat_request("hello").size()) + " application/json",
                  std::to_string(chat_request("again").size()) + " application/json"}));

    ai_server_stop(test_.app);
    EXPECT_EQ(ai_->server_info(), std::nullopt);
    expect_no_server_left();
  }
  ::unsetenv("LLAMA_API_KEY");
}

TEST_F(AiServerTest, AServerThatEndedIsReplacedByANewOne) {
  install_model_server(folder_);
  ASSERT_EQ(answer(chat("one")), "echo:one");
  const auto first = ai_->server_info();
  ASSERT_TRUE(first);
  // The server dies without `Ai` knowing; the next chat must notice through `has_ended`.
  ASSERT_EQ(::kill(first->pid, SIGKILL), 0);
  // The signal lands at once, the ending a moment later.
  while (!test::child_reapable(first->pid)) std::this_thread::sleep_for(5ms);

  EXPECT_EQ(answer(chat("two")), "echo:two");
  const auto second = ai_->server_info();
  ASSERT_TRUE(second);
  EXPECT_NE(second->pid, first->pid);
  // Each start makes a new key.
  EXPECT_NE(second->key, first->key);
  const auto starts = server_starts(folder_);
  ASSERT_EQ(starts.size(), 2u);
  // The argument list is program, "-m", model, "--host", address, "--port", port, so index 6 is
  // the port.
  EXPECT_EQ(starts[1].argv[6], std::to_string(second->port));
  // The ended process was reaped by the question whether it had ended.
  EXPECT_TRUE(process_gone(first->pid));
}

TEST_F(AiServerTest, FailedStartsLeaveNoProcessAndTheNextRequestStartsAgain) {
  struct Case {
    const char* name;
    const char* behaviour;
    std::chrono::milliseconds limit;
  };
  const Case cases[] = {
      // Found at the first poll, long before the limit.
      {"exits at once", R"({"exit_now":true})", 60s},
      {"never ready", R"({"never_ready":true})", 1500ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder_);
    install_model_server(folder_, c.behaviour);
    use_timings({.start_limit = c.limit});

    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(reply_error(chat("hello")), "the local AI could not start");
    // Either way the start gives up within its limit plus 10 s of slack.
    EXPECT_LT(std::chrono::steady_clock::now() - before, c.limit + 10s);
    EXPECT_EQ(ai_->server_info(), std::nullopt);
    ASSERT_EQ(server_starts(folder_).size(), 1u);
    expect_no_server_left();

    // A healthy behaviour makes the next chat start again, proving the failed start left nothing
    // recorded.
    set_server_behaviour(folder_, "{}");
    EXPECT_EQ(answer(chat("hello")), "echo:hello");
    EXPECT_EQ(server_starts(folder_).size(), 2u);
    ai_server_stop(test_.app);
    expect_no_server_left();
  }
}

TEST_F(AiServerTest, ALoadingServerIsPolledEvery400Milliseconds) {
  // Ready after 1500 ms with 400 ms pauses: checks at about 0, 0.4, 0.8, 1.2 and 1.6 s, the last
  // answering 200; bounds of 3 to 6 allow for timing slack.
  install_model_server(folder_, R"({"ready_after_ms":1500})");
  use_timings({});
  EXPECT_EQ(answer(chat("x")), "echo:x");
  const auto checks = server_log(folder_, "health");
  ASSERT_GE(checks.size(), 3u);
  EXPECT_LE(checks.size(), 6u);
  EXPECT_TRUE(checks.back().ends_with(" 200"));
  double previous = -1;
  for (const std::string& check : checks) {
    const double at = std::stod(check);
    if (previous >= 0) {
      // The gap between two logged checks must be at least the pause, with a millisecond or so of
      // allowance.
      EXPECT_GE(at - previous, 0.39) << check;
    }
    previous = at;
  }
}

TEST_F(AiServerTest, RequestsRefusedBeforeAnyStart) {
  struct Case {
    const char* name;
    Body body;
    const char* folder;  // "complete", "no model" or "none"
    const char* error;
  };
  const Case cases[] = {
      {"JSON body", Body(Json::parse(R"({"messages":[]})")), "complete", "raw body expected"},
      {"bytes sent as a JSON array", Body(Json::parse("[1,2,3]")), "complete", "raw body expected"},
      {"empty body", Body(Bytes{}), "complete", "bad size"},
      {"one byte over 24 MiB", Body(Bytes(kMaxChatBody + 1, 'a')), "complete", "bad size"},
      {"no data home", Body(bytes_of(chat_request("x"))), "none", "no folder"},
      {"no model file", Body(bytes_of(chat_request("x"))), "no model", "no local AI"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder_);
    install_model_server(folder_);
    // The data home is set again each time, because the "none" case clears it.
    test_.app.folders.data_home = (test_.dir / "local data").string();
    if (std::string_view(c.folder) == "none") {
      test_.app.folders.data_home.reset();
    }
    if (std::string_view(c.folder) == "no model") fs::remove(folder_ / "model.gguf");
    EXPECT_EQ(reply_error(chat_body(c.body)), c.error);
    EXPECT_EQ(server_starts(folder_).size(), 0u);
    EXPECT_EQ(ai_->server_info(), std::nullopt);
  }
}

TEST_F(AiServerTest, AServerProgramThatCannotRunAnswersTheSystemsText) {
  install_model_server(folder_);
  // Without execute permission the spawn fails, and its system text comes back unchanged through
  // `fail_os`.
  fs::permissions(folder_ / "llama-server", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(reply_error(chat("x")), "Permission denied (os error 13)");
  EXPECT_EQ(ai_->server_info(), std::nullopt);
}

TEST_F(AiServerTest, ChatAnswersPassThroughOrBecomeErrorTexts) {
  // Long, with every kind of character JSON escapes or carries as UTF-8.
  const std::string_view pieces[] = {
      "a", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\"", "\\", "\n", "\t", "<", "\x01"};
  std::string text;
  // 7 and 10 share no factor, so index i*7%10 visits all ten pieces before repeating (0, 7, 4, 1,
  // …), until the text reaches 100,000 bytes.
  for (std::size_t i = 0; text.size() < 100'000; ++i) text += pieces[i * 7 % std::size(pieces)];
  const std::string request = chat_request(text);
  struct Case {
    const char* name;
    const char* behaviour;
    std::string body;
    std::string answer;  // the assistant's text, or the error text
  };
  const Case cases[] = {
      {"content length", "{}", request, "echo:" + text},
      {"chunked", R"({"chunked":true})", request, "echo:" + text},
      // Chunked server-sent events, one per three characters of the answer.
      {"streamed events", "{}", chat_request("stream me", true), "echo:stream me"},
      {"not JSON", "{}", "plain words", "engine 500"},
      {"key refused", R"({"reject_key":true})", request, "engine 401"},
      {"closed without reply", R"({"close":true})", request, "no answer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder_);
    install_model_server(folder_, c.behaviour);
    EXPECT_EQ(answer(chat_body(Body(bytes_of(c.body)))), c.answer);
    // A failed chat leaves the server recorded and running.
    const auto info = ai_->server_info();
    ASSERT_TRUE(info);
    EXPECT_FALSE(process_gone(info->pid));
    ai_server_stop(test_.app);
  }
}

TEST_F(AiServerTest, ABodyOfExactly24MiBIsForwardedByteForByte) {
  install_model_server(folder_);
  // The text length is the limit minus the request's own overhead, so the request comes to exactly
  // 24 MiB, as the ASSERT below confirms.
  std::string text(kMaxChatBody - chat_request("").size(), 'a');
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Letters only, so JSON escaping cannot change the size; the varying pattern would reveal a
    // lost or shifted chunk.
    text[i] = static_cast<char>('a' + (i * 31 + 7) % 26);
  }
  const std::string request = chat_request(text);
  ASSERT_EQ(request.size(), kMaxChatBody);
  const std::string answered = answer(chat_body(Body(bytes_of(request))));
  EXPECT_TRUE(answered == "echo:" + text) << answered.substr(0, 100);
  EXPECT_EQ(server_log(folder_, "chat"),
            std::vector<std::string>{std::to_string(kMaxChatBody) + " application/json"});
}

TEST_F(AiServerTest, RequestsDuringAStartWaitAndShareTheNewServer) {
  install_model_server(folder_, R"({"ready_after_ms":800})");
  std::vector<std::future<Reply>> replies;
  // Four chats race for the lock: the first starts the server while holding it, and the rest wait,
  // then find the server running.
  for (int i = 0; i < 4; ++i) {
    replies.push_back(
        std::async(std::launch::async, [this, i] { return chat("request " + std::to_string(i)); }));
  }
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(answer(replies[i].get()), "echo:request " + std::to_string(i));
  }
  EXPECT_EQ(server_starts(folder_).size(), 1u);
}

TEST_F(AiServerTest, StoppingWaitsForAStartInProgressAndEndsTheNewServer) {
  // A slow start and a slow chat make the stop arrive while the start is still polling.
  install_model_server(folder_, R"({"ready_after_ms":1500,"chat_delay_ms":3000})");
  auto reply = std::async(std::launch::async, [this] { return chat("x"); });
  while (server_starts(folder_).empty()) std::this_thread::sleep_for(20ms);

  // The stop waits on the lock until `start_server` returns, then ends the new server.
  ai_server_stop(test_.app);
  // The start had to finish (the server answered 200) before the stop ran.
  const auto checks = server_log(folder_, "health");
  ASSERT_FALSE(checks.empty());
  // The last health check answered 200, so the start had completed before the stop ran.
  EXPECT_TRUE(checks.back().ends_with(" 200"));
  EXPECT_EQ(ai_->server_info(), std::nullopt);
  expect_no_server_left();
  // The chat under way loses its server; which error that gives depends on
  // how far the exchange had come.
  const Reply lost = reply.get();
  EXPECT_TRUE(std::holds_alternative<CommandError>(lost)) << test::reply_json(lost);
}

}  // namespace
}  // namespace kiv
