// Fuzz target for the program's side of the web-process extension's messages:
// what a web process may send as a native call or a message-channel text
// (parameters of any type, serialised as the transport hands them over
// untrusted; one, two or no descriptors; memory sealed or not, of any size;
// stated lengths beyond the region or the limit), and the replies written back
// into the call's region. Built with clang's libFuzzer by
// tools/fuzz/run_extension.sh.
//
// Input: byte 0 chooses the message and its descriptors, byte 1 the
// parameters' type, bytes 2-3 the region's size in 16-byte units, bytes 4-6
// the length of the serialised parameters that follow; the rest is the
// region's first bytes.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "common/app.h"
#include "common/config.h"
#include "shell/command_table.h"
#include "shell/extension_calls.h"
#include "shell/grants.h"

namespace {

namespace messages = kiv::page_messages;

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "broken invariant: %s\n", what);
  std::abort();
}

struct World {
  kiv::Config config;
  kiv::App app;
  kiv::GrantTable grants = kiv::grant_table_build("kiv.example", std::nullopt);
  kiv::Bridge bridge{app, grants, "0123456789abcdefghij"};
  kiv::RegionCache regions;
  World() { app.config = &config; }
};

World& world() {
  static World w;
  return w;
}

// The last raw body a granted command received, to check the echo.
kiv::Bytes g_body;

const char* const kTypes[] = {messages::kInvokeType,
                              messages::kPostType,
                              "(ssbt)",
                              "(ss)",
                              "(sstbu)",
                              "(stsbt)",
                              "(sstbt)",
                              "(sst)",
                              "v",
                              "(s)",
                              "ay",
                              "(sstbtt)"};

// A memory file of `size` bytes starting with `bytes`, sealed or not.
int memory_file(std::size_t size, const std::uint8_t* bytes, std::size_t count, bool sealed) {
  const int fd = ::memfd_create("fuzz", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  check(fd >= 0, "memfd_create");
  check(::ftruncate(fd, static_cast<off_t>(size)) == 0, "ftruncate");
  count = count < size ? count : size;
  if (count > 0) check(::pwrite(fd, bytes, count, 0) == static_cast<ssize_t>(count), "pwrite");
  if (sealed) ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK);
  return fd;
}

}  // namespace

// The command table's place: a granted command answers by the shape of its
// body, so that every kind of reply travels back; raw bodies come back whole.
bool kiv::command_dispatch(CommandCall&& call) {
  if (auto* bytes = std::get_if<Bytes>(&call.body)) {
    g_body = *bytes;
    call.reply.send(std::move(*bytes));
  } else if (std::get<Json>(call.body).is_object()) {
    call.reply.send(JsonReply{"{}"});
  } else {
    call.reply.send(CommandError("raw body expected"));
  }
  return true;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 7) return 0;
  const std::uint8_t mode = data[0];
  const char* type = kTypes[data[1] % std::size(kTypes)];
  const std::size_t region_size = (std::size_t(data[2]) << 8 | data[3]) * 16;
  const std::size_t rest = size - 7;
  const std::size_t split = std::min(rest, std::size_t(data[4]) << 16 | data[5] << 8 | data[6]);
  const std::uint8_t* params_bytes = data + 7;
  const std::uint8_t* region_bytes = params_bytes + split;

  GBytes* bytes = g_bytes_new(params_bytes, split);
  GVariant* params =
      g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE(type), bytes, FALSE));
  g_bytes_unref(bytes);
  World& w = world();

  if (mode & 1) {
    int scripts = 0;
    kiv::extension_post(params, w.bridge, "main", [&](std::string script) {
      ++scripts;
      check(script.starts_with("console.error(\"") || script.starts_with("window.__KIV_BRIDGE__."),
            "a message-channel answer of unknown form");
    });
    check(scripts <= 1, "a posted text answered more than once");
  } else {
    const int fd = memory_file(region_size, region_bytes, rest - split, mode & 2);
    std::vector<kiv::platform::Fd> fds;
    const int count = mode >> 2 & 3;  // 0, 1, 2 or 3 descriptors
    for (int i = 0; i < count; ++i) fds.emplace_back(::dup(fd));
    g_body.clear();
    int replies = 0;
    kiv::extension_invoke(
        params, std::move(fds), w.regions, w.bridge, "main",
        [&](messages::ReplyKind kind, std::string, std::uint64_t length) {
          ++replies;
          check(kind == messages::kJson || kind == messages::kBytes || kind == messages::kFailure,
                "a reply of unknown kind");
          if (kind != messages::kBytes) return check(length == 0, "a length without bytes");
          // The echoed body stands at the region's start.
          check(length == g_body.size(), "a byte reply of another length");
          if (length == 0) return;
          void* at = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
          check(at != MAP_FAILED, "the reply's region cannot be read");
          check(std::memcmp(at, g_body.data(), length) == 0, "the reply's bytes differ");
          ::munmap(at, length);
        });
    // Every command here answers at once: a call is answered or dropped now.
    check(replies <= 1, "a native call answered more than once");
    ::close(fd);
  }
  g_variant_unref(params);
  return 0;
}
