/*
 * Copies the arguments after argv[0] into strings; the other start-up steps need no work on POSIX
 * systems.
 */
#include "platform/program.h"

namespace platform {

common::Error RestrictLibrarySearch() { return {}; }

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

void SetUpStandardStreams() {}

void OpenOwnConsole() {}

}  // namespace platform
