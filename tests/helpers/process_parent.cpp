// A parent for the process tests: it starts "/bin/sleep 600" through
// spawn_process, writes the child's process id to the file named by its one
// argument, and then waits to be killed.

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/process.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto child = kiv::platform::spawn_process("/bin/sleep", {"sleep", "600"}, "/");
  if (!child) return 1;
  {
    std::ofstream out(std::string(argv[1]) + ".part");
    out << child->pid() << "\n";
  }
  // Written whole before it appears under its name.
  if (::rename((std::string(argv[1]) + ".part").c_str(), argv[1]) != 0) return 1;
  for (;;) ::pause();
}
