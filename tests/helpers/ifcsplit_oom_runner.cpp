// Runs the storey split through the command table under memory limits, for
// the test that a split which runs out of memory ends with an error and
// leaves the program working.
//
//   ifcsplit_oom_runner
//
// It splits a generated model once without a limit, then again and again
// with an address-space limit that starts a little above what the process
// holds and rises step by step until a split succeeds. After each failed
// split it checks the reply text and that no ".part" file is left, lifts the
// limit and splits once more, which must succeed. It also reads the table
// alone under each failing limit, to tell failures in the table pass from
// failures later in the split. Prints "table <n> split <n>", the failures of
// each kind, and exits with 0, or prints what went wrong and exits with 1.

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include "ifcsplit/entity_reader.h"
#include "support/test_app.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Storeys of walls, each wall with a placement and a property relation, so
// that the split has tables, relations and copy windows to allocate.
std::string model() {
  std::string text = "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n#1=IFCOWNERHISTORY();\n";
  unsigned long id = 10;
  for (int storey = 0; storey < 40; ++storey) {
    const unsigned long s = ++id;
    text +=
        "#" + std::to_string(s) + "=IFCBUILDINGSTOREY('g',#1,'L" + std::to_string(storey) + "');\n";
    std::string walls;
    for (int i = 0; i < 10000; ++i) {
      const unsigned long place = ++id;
      const unsigned long wall = ++id;
      text += "#" + std::to_string(place) + "=IFCCARTESIANPOINT((1.,2.,3.));\n#" +
              std::to_string(wall) + "=IFCWALL('w',#1,$,$,$,#" + std::to_string(place) + ");\n#" +
              std::to_string(++id) + "=IFCRELDEFINESBYPROPERTIES('p',#1,$,$,(#" +
              std::to_string(wall) + "),#1);\n";
      walls += (i ? ",#" : "#") + std::to_string(wall);
    }
    text += "#" + std::to_string(++id) + "=IFCRELCONTAINEDINSPATIALSTRUCTURE('c',#1,$,$,(" + walls +
            "),#" + std::to_string(s) + ");\n";
  }
  return text + "ENDSEC;\nEND-ISO-10303-21;\n";
}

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

int fail(const std::string& what) {
  std::printf("%s\n", what.c_str());
  return 1;
}

}  // namespace

int main() {
  kiv::test::TestApp t;
  const fs::path source = t.root() / "m.ifc";
  kiv::test::write_file(source, model());
  const auto split = [&] {
    return kiv::test::run_command(t.app, "kiv_ifc_split", kiv::Json{{"path", "m.ifc"}});
  };
  if (!std::holds_alternative<kiv::JsonReply>(split())) return fail("the unlimited split failed");

  const std::string out_of_memory = kiv::CommandError::os(ENOMEM).text();
  int table_failures = 0;
  int split_failures = 0;
  // Coarse steps while the table pass fails, fine ones after it, where the
  // split's own allocations fail one after the other.
  std::size_t step = 4 * kMiB;
  for (std::size_t extra = kMiB;; extra += step) {
    if (extra > 1024 * kMiB) return fail("no split succeeded under a limit");
    const std::size_t limit = mapped_bytes() + extra;
    limit_memory(limit);
    const kiv::Reply reply = split();
    if (std::holds_alternative<kiv::JsonReply>(reply)) break;
    bool table_read = false;
    try {
      table_read = kiv::read_entity_table(source.string()).has_value();
    } catch (const std::bad_alloc&) {
    }
    limit_memory(RLIM_INFINITY);
    const std::string text = kiv::test::reply_error(reply);
    if (text != out_of_memory) return fail("limit " + std::to_string(extra) + ": " + text);
    if (has_part_files(t.root() / "m.ifc.floors")) return fail("a .part file was left");
    if (!std::holds_alternative<kiv::JsonReply>(split())) {
      return fail("the split after a failed one failed");
    }
    ++(table_read ? split_failures : table_failures);
    if (table_read) step = kMiB;
  }
  limit_memory(RLIM_INFINITY);
  std::printf("table %d split %d\n", table_failures, split_failures);
  return 0;
}
