// Fuzz target for the bridge's three entry points: the post-message form, the
// native road's message (the same form, with an optional raw body) and the
// custom-protocol request (headers, content type, body). Every command is
// refused by an empty grant table, so inputs never reach a real command; what
// is fuzzed is the reading and checking in front of the command table. Every
// form and body is also read by the page's JSON reader and the JSON library,
// which must agree.
//
// The first byte picks the road (bits 0 and 1) and whether the rest is
// expanded (bit 2): "prefix\0open\0middle\0close\0suffix" becomes prefix,
// `open` n times, middle, `close` n times and suffix, with n from the two
// bytes after the first. So a few bytes stand for JSON nested tens of
// thousands deep, or tens of thousands of members wide, or a quarter of a
// megabyte of numbers.
//
// LLVMFuzzerTestOneInput is the libFuzzer entry point (tools/fuzz/run_bridge.sh
// builds it so with clang). Built without libFuzzer (g++, as CMake does), main()
// below is a small mutation loop:
//   bridge_fuzz [seconds] [seed files...]
// It stops at the first broken invariant or crash, leaving the input in
// bridge_fuzz_crash.bin.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/app.h"
#include "common/config.h"
#include "shell/bridge.h"
#include "shell/command_table.h"
#include "shell/page_json.h"
#include "shell/page_names.h"

namespace {

constexpr const char* kKey = "0123456789abcdefghij";

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "broken invariant: %s\n", what);
  std::abort();
}

kiv::Bridge& bridge() {
  static kiv::Config config;
  static kiv::App app = [] {
    kiv::App made;
    made.config = &config;
    return made;
  }();
  static kiv::GrantTable grants;
  static kiv::Bridge bridge(app, grants, kKey);
  return bridge;
}

// The page's JSON reader reads what the JSON library reads, to the same
// values, but for a NUL byte, which the library takes for the end of its
// input, and for nesting beyond the reader's bound (which the library would
// copy recursively here).
void check_reader(std::string_view text) {
  auto ours = kiv::page_json_parse(text);
  if (text.find('\0') != std::string_view::npos) return check(!ours, "a NUL byte was read");
  if (!ours && ours.error() == kiv::kJsonTooDeep) return;
  check(ours.has_value() == kiv::Json::accept(text), "the reader and the library disagree");
  if (ours) {
    check(kiv::json_text(*ours) == kiv::json_text(kiv::Json::parse(text)),
          "the reader read another value");
  }
}

// Answers are counted: every road answers a call at most once.
void fuzz_post_message(std::string_view text) {
  check_reader(text);
  int scripts = 0;
  bridge().handle_post_message(
      text, "main", "https://kiv.example/pdf", 1, true, [&](std::string script) {
        ++scripts;
        check(
            script.starts_with("console.error(\"") || script.starts_with("window.__KIV_BRIDGE__."),
            "post-message answer has an unknown form");
      });
  check(scripts <= 1, "post-message answered more than once");
}

// "method\nurl\nName: value\n...\n\nbody"
void fuzz_ipc(std::string_view text) {
  kiv::IpcRequest request;
  request.window_label = "main";
  request.page_url = "https://kiv.example/pdf";
  auto line = [&]() {
    auto end = text.find('\n');
    std::string_view out = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    return out;
  };
  request.method = std::string(line());
  request.url = std::string(line());
  kiv::Headers headers;
  while (!text.empty()) {
    std::string_view header = line();
    if (header.empty()) break;
    auto colon = header.find(": ");
    if (colon == std::string_view::npos) continue;
    headers.add(std::string(header.substr(0, colon)), std::string(header.substr(colon + 2)));
  }
  request.headers = kiv::headers_of(std::move(headers));
  check_reader(text);
  request.body = kiv::body_of(kiv::Bytes(text.begin(), text.end()));
  int replies = 0;
  bridge().handle_ipc(std::move(request), [&](kiv::IpcResponse response) {
    ++replies;
    check(response.status == 200 || response.status == 405 || response.status == 500,
          "unexpected status");
    bool cors = false;
    for (const auto& [name, value] : response.headers)
      cors = cors || name == "Access-Control-Allow-Origin";
    check(cors, "reply without CORS headers");
    if (response.status != 200)
      check(response.content_type == "text/plain", "error reply not text");
  });
  check(replies <= 1, "custom protocol answered more than once");
}

// The form, then optionally "\0" and the raw body.
void fuzz_native(std::string_view text) {
  kiv::RawBodyReader raw;
  if (auto nul = text.find('\0'); nul != std::string_view::npos) {
    raw = [bytes = kiv::Bytes(text.begin() + static_cast<std::ptrdiff_t>(nul) + 1, text.end())]()
        -> kiv::Result<kiv::Bytes> { return bytes; };
    text = text.substr(0, nul);
  }
  check_reader(text);
  int replies = 0;
  bridge().handle_native(text, std::move(raw), "main", "https://kiv.example/pdf", 1,
                         kiv::Responder([&](kiv::Reply) { ++replies; }));
  check(replies <= 1, "native road answered more than once");
}

// The input with its expansion applied (see the top of the file); at most
// about 256 KiB, so that runs stay quick.
std::string expand(std::string_view text) {
  if (text.size() < 2) return std::string(text);
  const std::size_t times =
      static_cast<std::uint8_t>(text[0]) << 8 | static_cast<std::uint8_t>(text[1]);
  text.remove_prefix(2);
  std::string_view parts[5];
  for (int i = 0; i < 4; ++i) {
    const std::size_t nul = text.find('\0');
    if (nul == std::string_view::npos) return std::string(text);
    parts[i] = text.substr(0, nul);
    text.remove_prefix(nul + 1);
  }
  parts[4] = text;
  const std::size_t unit = parts[1].size() + parts[3].size();
  const std::size_t n = unit == 0 ? 0 : std::min(times, (std::size_t{256} << 10) / unit);
  std::string out(parts[0]);
  out.reserve(out.size() + n * unit + parts[2].size() + parts[4].size());
  for (std::size_t i = 0; i < n; ++i) out += parts[1];
  out += parts[2];
  for (std::size_t i = 0; i < n; ++i) out += parts[3];
  out += parts[4];
  return out;
}

}  // namespace

#ifdef KIV_LIBFUZZER
// The libFuzzer build links the bridge without the command table; the empty
// grant table never lets a call reach it.
bool kiv::command_dispatch(CommandCall&&) { return false; }
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string expanded;
  if (data[0] & 4) {
    expanded = expand(text);
    text = expanded;
  }
  switch (data[0] & 3) {
    case 1:
      fuzz_ipc(text);
      break;
    case 2:
      fuzz_native(text);
      break;
    default:
      fuzz_post_message(text);
      break;
  }
  return 0;
}

#ifndef KIV_LIBFUZZER
namespace {

// The input being run, written to bridge_fuzz_crash.bin if the run dies.
std::string g_current;

extern "C" void save_input(int signal) {
  const int fd = ::open("bridge_fuzz_crash.bin", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) {
    (void)!::write(fd, g_current.data(), g_current.size());
    ::close(fd);
  }
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

std::vector<std::string> seeds() {
  const std::string key = kKey;
  const std::string nul(1, '\0');
  return {
      std::string("\0", 1) +
          R"({"cmd":"kiv_list","callback":1,"error":2,"options":{"headers":{"x-kiv-at":"0"},"customProtocolIpcBlocked":true},"payload":{"dir":""},"kivInvokeKey":")" +
          key + "\"}",
      std::string("\0", 1) +
          R"(["__kiv_channel_data",1,2,[1,2,3],{"headers":{"x-kiv-channel-id":"0"}},")" + key +
          "\"]",
      std::string("\0", 1) +
          R"(["plugin:opener|open_url",4294967295,0,{"url":"https://x"},null,")" + key + "\"]",
      "\1POST\nipc://localhost/kiv_list\nContent-Type: application/json\nx-kiv-callback: "
      "1\nx-kiv-error: +2\n"
      "x-kiv-invoke-key: " +
          key + "\nOrigin: https://kiv.example\n\n{\"dir\":\"\"}",
      "\1POST\nipc://localhost/__kiv_channel_data\nx-kiv-callback: 1\nx-kiv-error: 2\n"
      "x-kiv-invoke-key: " +
          key + "\nOrigin: https://[::1]:8443\nx-kiv-channel-id: 0\n\n\x00\xFF",
      "\1OPTIONS\nipc://localhost/plugin%3Aa%7Cb\n\n",
      std::string("\2", 1) +
          R"({"cmd":"kiv_write","callback":1,"error":2,"options":{"headers":{"x-kiv-at":"0"}},"payload":null,"kivInvokeKey":")" +
          key + "\"}" + nul + "raw",
      // Expanded: a payload nested 50,000 deep, with the key and without.
      std::string("\4\xC3\x50") + R"({"cmd":"kiv_list","callback":1,"error":2,"payload":)" + nul +
          "[" + nul + nul + "]" + nul + R"(,"kivInvokeKey":")" + key + "\"}",
      std::string("\6\xC3\x50") + R"(["kiv_list",1,2,)" + nul + R"({"a":)" + nul + "{}" + nul +
          "}" + nul + R"(,null,"wrong"])",
      std::string("\5\xC3\x50") +
          "POST\nipc://localhost/kiv_list\nContent-Type: application/json\nx-kiv-callback: "
          "1\nx-kiv-error: 2\nx-kiv-invoke-key: " +
          key + "\nOrigin: https://kiv.example\n\n" + nul + "[" + nul + nul + "]" + nul,
      // Expanded: a quarter of a megabyte of numbers as the payload.
      std::string("\4\xFF\xFF") + R"({"cmd":"kiv_write","callback":1,"error":2,"payload":[)" + nul +
          "255," + nul + "0" + nul + nul + R"(],"kivInvokeKey":")" + key + "\"}",
      // Expanded: 50,000 empty objects beside the payload without the key,
      // and in the payload and 50,000 headers of one name in two spellings
      // with it (the channel-data command needs no grant, so its headers are
      // taken; its payload is never built).
      std::string("\4\xC3\x50") + R"({"cmd":"kiv_list","callback":1,"error":2,"payload":{},"x":[)" +
          nul + "{}," + nul + "{}" + nul + nul + R"(],"kivInvokeKey":"wrong"})",
      std::string("\6\xC3\x50") + R"(["__kiv_channel_data",1,2,[)" + nul + "{}," + nul + "{}" +
          nul + nul + R"(],null,")" + key + "\"]",
      std::string("\4\xC3\x50") +
          R"({"cmd":"__kiv_channel_data","callback":1,"error":2,"payload":{},"options":{"headers":{)" +
          nul + R"("X-Kiv-Channel-Id":"1","x-kiv-channel-id":"2",)" + nul + R"("z":"1")" + nul + nul +
          R"(}},"kivInvokeKey":")" + key + "\"}",
  };
}

const char* const kTokens[] = {"\"",
                               "{",
                               "}",
                               "[",
                               "]",
                               ":",
                               ",",
                               "null",
                               "true",
                               "1e9",
                               "4294967296",
                               "-1",
                               "\\u0000",
                               "%",
                               "%2e",
                               ";",
                               "/",
                               "\n",
                               ": ",
                               "application/json",
                               "application/octet-stream",
                               "Origin: ",
                               "https://",
                               "[",
                               "xn--",
                               "\xC3\xA4",
                               "\xFF"};

std::string mutate(std::string input, std::mt19937_64& rng) {
  const int steps = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < steps; ++i) {
    const std::size_t at = input.empty() ? 0 : rng() % (input.size() + 1);
    switch (rng() % 5) {
      case 0:
        if (at < input.size()) input[at] = static_cast<char>(input[at] ^ (1 << (rng() % 8)));
        break;
      case 1:
        if (at < input.size()) input.erase(at, 1 + rng() % 8);
        break;
      case 2:
        input.insert(at, 1, static_cast<char>(rng()));
        break;
      case 3:
        input.insert(at, kTokens[rng() % std::size(kTokens)]);
        break;
      default:
        if (at < input.size()) input.insert(at, input.substr(rng() % input.size(), rng() % 16));
        break;
    }
  }
  if (input.size() > 4096) input.resize(4096);
  return input;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  std::vector<std::string> corpus = seeds();
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  for (int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) std::signal(signal, save_input);
  std::mt19937_64 rng(std::random_device{}());
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::uint64_t runs = 0;
  while (std::chrono::steady_clock::now() < end) {
    for (int batch = 0; batch < 256; ++batch) {
      std::string input = mutate(corpus[rng() % corpus.size()], rng);
      g_current = input;
      LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
      ++runs;
      // Inputs that got past the first checks are kept as new seeds.
      if (corpus.size() < 4096 && rng() % 64 == 0) corpus.push_back(std::move(input));
    }
  }
  std::printf("%llu inputs in %d s, no broken invariant\n", static_cast<unsigned long long>(runs),
              seconds);
  return 0;
}
#endif
