/*
 * Runs a Python HTTP test server as a child process and talks to it through files in dir_:
 * routes.json holds the answers it serves, and log.jsonl the requests it records. The constructor
 * starts it, with a fresh self-signed certificate when tls is set, and reads its port from the
 * first line it prints. route rewrites the routes file, requests parses the log, and the
 * destructor stops the child.
 */
#include "support/http_test_server.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "support/minisign_key.h"

extern char** environ;

namespace kiv::test {

HttpTestServer::HttpTestServer(bool tls) : tls_(tls) {
  write_file(dir_ / "routes.json", "{}");
  write_file(dir_ / "log.jsonl", "");
  std::vector<std::string> args = {"python3",
                                   std::string(KIV_SOURCE_DIR) + "/tests/support/http_test_server.py",
                                   "--routes", (dir_ / "routes.json").string(),
                                   "--log", (dir_ / "log.jsonl").string()};
  if (tls) {
    const std::string key = (dir_ / "key.pem").string();
    EXPECT_TRUE(run_shell(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
        " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout " +
        shell_quote(key) + " -out " + shell_quote(ca_file()) + " >/dev/null 2>&1"));
    args.insert(args.end(), {"--cert", ca_file(), "--key", key});
  }
  int out[2];
  if (pipe(out) != 0) {
    ADD_FAILURE() << "pipe";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the pipe's write end, and its copy of the read end is
  // closed, so only the parent reads.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With its own write end closed, the parent's read below sees end of file if the child exits
  // without printing.
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    ADD_FAILURE() << "cannot start python3";
    return;
  }
  pid_ = pid;
  std::string line;
  char c = 0;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  // atoi yields 0 for a missing or non-numeric line, which the check below reports as a failed
  // start.
  port_ = static_cast<std::uint16_t>(std::atoi(line.c_str()));
  EXPECT_NE(port_, 0) << "the test server did not start";
}

HttpTestServer::~HttpTestServer() {
  // Only a started child is stopped, and it is waited for so it leaves no zombie.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

std::string HttpTestServer::url(const std::string& path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpTestServer::route(const std::string& path, const HttpRoute& route) {
  Json r = {{"status", route.status}, {"body", route.body}, {"no_length", route.no_length},
            {"chunk", route.chunk}};
  Json headers = Json::array();
  for (const auto& [name, value] : route.headers) headers.push_back({name, value});
  r["headers"] = headers;
  if (!route.body_file.empty()) r["body_file"] = route.body_file;
  if (route.cut) r["cut"] = *route.cut;
  if (route.pause > 0) r["pause"] = route.pause;
  // Routes accumulate in routes_, so the whole set is written each time, and a later route for the
  // same path replaces the earlier one.
  routes_[path] = r;
  // Written beside and renamed so that a request never reads half a file.
  write_file(dir_ / "routes.json.part", routes_.dump());
  std::filesystem::rename(dir_ / "routes.json.part", dir_ / "routes.json");
}

std::vector<Json> HttpTestServer::requests() const {
  std::vector<Json> out;
  std::istringstream log(read_file(dir_ / "log.jsonl"));
  for (std::string line; std::getline(log, line);) {
    // Blank lines are skipped; every other line is one request record in JSON.
    if (!line.empty()) out.push_back(Json::parse(line));
  }
  return out;
}

}  // namespace kiv::test
