// The "check" command's wiring, compiled into each program beside its main:
// the one place where the command line meets the check's use cases.
#include "cmd/check_action.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "cli/check_command.h"
#include "platform/interrupt.h"

namespace cmd {

int RunCheck(const CheckRequest& request, std::ostream& out, std::ostream& err) {
  cli::CheckOptions options;
  options.path = request.path;
  options.env = request.env;
  options.redisDsn = request.redisDsn;
  options.redisMaster = request.redisMaster;
  options.format = request.format;
  options.output = request.output;
  options.warningsAsErrors = request.warningsAsErrors;
  options.noInstall = request.noInstall;

  // Made once and never destroyed: the interrupt's thread may still use it
  // when the process ends.
  auto* interrupt = new cli::CheckInterrupt;
  if (common::Error watchErr = platform::WatchForInterrupt([interrupt] { interrupt->Trigger(); })) {
    err << "kv-workspace: Ctrl+C will not end the configurator: " << watchErr.Text() << "\n";
  }
  const int status = cli::RunCheck(cli::ProcessCheckContext(), options, out, err, interrupt);
  out.flush();
  err.flush();
  std::fflush(nullptr);
  // _Exit, as the window leaves: no destructor runs while the interrupt's
  // thread waits.
  std::_Exit(status);
}

}  // namespace cmd
