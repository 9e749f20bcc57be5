// Child processes, run one way everywhere: no shell, standard input empty,
// standard output and standard error on one pipe so their order is kept, an
// optional working directory, entries added to the inherited environment, and
// no time limit. Run blocks its caller until the child has exited and its
// output has been read to the end.
//
// Safe to call from many threads at once: every pipe is created close-on-exec,
// so a child never inherits another child's pipe and never holds back the end
// of its output.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/result.h"

namespace platform {

struct ProcessSpec {
  // A bare name is looked up in the directories of the search path, absolute
  // ones only, so nothing in the current directory runs by accident; a name
  // with directories is used as it stands, a relative one from workDir when
  // that is set (on Windows both are completed with the PATHEXT extensions, in
  // order). On Windows an npm .cmd shim starts the node it names directly
  // (npm_shim.h); any other .cmd or .bat runs through cmd.exe, and a run whose
  // batch file path or argument holds & ^ ( ) ! % " or a line break is refused.
  std::string program;
  std::vector<std::string> args;  // the arguments after the program name
  // Added to the inherited environment; an inherited entry with the same name
  // (regardless of letter case on Windows) is left out, so the child sees each
  // of these exactly once, in this order, after the inherited ones. On Windows
  // NoDefaultCurrentDirectoryInExePath=1 comes last whatever is given or
  // inherited: cmd.exe, and any program that heeds it, then never starts a
  // program from the current directory by its bare name.
  std::vector<std::pair<std::string, std::string>> env;
  std::string workDir;        // empty: the process's own working directory
  bool captureOutput = true;  // false: the child's output is discarded
};

struct ProcessOutcome {
  // Standard output and standard error together, in the order written; what
  // was captured before a failure stays here.
  std::string output;
  // No error when the program started and exited with code 0. Otherwise
  // "exit status N" (N in decimal below 65536, "0x..." in lower-case hex from
  // there), "signal: <name>" for a child killed by a signal, or a text saying
  // that the program was not found or could not be started.
  common::Error err;
  // The exit code when the child exited, else -1.
  long long exitCode = -1;
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;

  // The full path of `program` as Run would start it, or an error saying it
  // was not found.
  virtual common::Result<std::string> LookPath(const std::string& program) = 0;

  // Starts the child and waits for it to exit.
  virtual ProcessOutcome Run(const ProcessSpec& spec) = 0;

  // The operating system's runner; lives for the whole process.
  static ProcessRunner& Default();
};


// True when a text of `spec` holds a NUL byte, which would cut it short at the
// system boundary; runners refuse such a spec.
bool HasNulByte(const ProcessSpec& spec);

// "exit status N" as the runner words it.
std::string ExitStatusText(unsigned long long code);

}  // namespace platform
