#include "platform/program.h"

#include <sys/resource.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace platform {

common::Error RestrictLibrarySearch() { return {}; }

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

void SetUpStandardStreams() {}

void RefuseCoreDumps() {
  const rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
#ifdef __linux__
  // Also covers a core pattern that pipes to a collector, which the size limit
  // does not stop.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

void OpenOwnConsole() {}

}  // namespace platform
