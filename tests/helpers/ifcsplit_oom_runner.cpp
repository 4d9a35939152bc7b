// Runs the storey split through the command table under a memory limit, for
// the test that a split which runs out of memory ends with an error and
// leaves the program working.
//
//   ifcsplit_oom_runner MODEL EXTRA_KIB
//
// Copies MODEL into a fresh documents folder and splits it once with an
// address-space limit of EXTRA_KIB KiB beyond what the process holds by
// then. When that split fails, it checks the reply text and that no ".part"
// file is left, lifts the limit and splits once more, which must succeed.
// Prints one line: "ok" when the limited split succeeded, "out of memory"
// when it failed as it should, or what went wrong (then it exits with 1).

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/test_app.h"

namespace {

namespace fs = std::filesystem;

// What the process has mapped now.
std::size_t mapped_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

void limit_memory(rlim_t bytes) {
  struct rlimit limit;
  ::getrlimit(RLIMIT_AS, &limit);
  limit.rlim_cur = bytes;
  ::setrlimit(RLIMIT_AS, &limit);
}

bool has_part_files(const fs::path& folder) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (entry.path().extension() == ".part") return true;
  }
  return false;
}

int report(const std::string& line, int status) {
  std::printf("%s\n", line.c_str());
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return report("usage: ifcsplit_oom_runner MODEL EXTRA_KIB", 2);
  // One heap for all threads: a thread's own heap reserves its address space
  // when it is made, and that thread's allocations would escape the limit.
  mallopt(M_ARENA_MAX, 1);
  kiv::test::TestApp t;
  const fs::path source = t.root() / "m.ifc";
  fs::copy_file(argv[1], source);
  const auto split = [&](const std::string& path = "m.ifc") {
    return kiv::test::run_command(t.app, "kiv_ifc_split", kiv::Json{{"path", path}});
  };
  // The runtime's threads start before the limit: their stacks are the
  // runtime's business, not the split's.
  kiv::test::write_file(t.root() / "empty.ifc", "ISO-10303-21;\nDATA;\n");
  if (!std::holds_alternative<kiv::JsonReply>(split("empty.ifc"))) {
    return report("the split of an empty model failed", 1);
  }
  // The reply comes before the blocking thread is idle again; a split asked
  // for meanwhile would start a second one, and a thread that cannot be
  // started under the limit is the runtime's failure, not the split's.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));

  limit_memory(mapped_bytes() + std::strtoull(argv[2], nullptr, 10) * 1024);
  const kiv::Reply reply = split();
  limit_memory(RLIM_INFINITY);
  if (std::holds_alternative<kiv::JsonReply>(reply)) return report("ok", 0);

  const std::string text = kiv::test::reply_error(reply);
  if (text != kiv::CommandError::os(ENOMEM).text()) return report("failed with: " + text, 1);
  if (has_part_files(t.root() / "m.ifc.floors")) return report("a .part file was left", 1);
  if (!std::holds_alternative<kiv::JsonReply>(split())) {
    return report("the split after a failed one failed", 1);
  }
  return report("out of memory", 0);
}
