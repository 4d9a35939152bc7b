// A program for the update tests that starts a package tool as the update
// does, with a folder the run removes at its end, and waits for the run; the
// tests kill it meanwhile. Arguments: the tool's path and the folder.

#include <unistd.h>

#include "update/update_install.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  kiv::InstallerStart start{argv[1], {}, argv[2]};
  const auto ran = kiv::package_tool_run_default(start, {});
  if (!ran) return 1;
  return ran->exit_status;
}
