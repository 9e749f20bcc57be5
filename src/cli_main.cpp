// The console program kv-workspace-cli: the tool's command line without the
// window, for terminals and CI. It links no Qt and no X library, so it runs
// where neither is installed.
#include <cstdlib>
#include <iostream>

#include "cmd/execute.h"
#include "cmd/ui_action.h"

namespace cmd {

// Nothing was done, which a script must not take for success.
void RunUi() {
  std::cerr << "kv-workspace-cli: this program has no window; run kv-workspace for the window\n";
  std::cout.flush();
  std::exit(1);
}

}  // namespace cmd

int main(int argc, char** argv) {
  cmd::Execute(argc, argv);
  return 0;
}
