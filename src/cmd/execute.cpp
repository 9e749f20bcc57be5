#include "cmd/execute.h"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cmd/check_action.h"
#include "cmd/launch_check.h"
#include "cmd/run.h"
#include "cmd/tree.h"
#include "cmd/ui_action.h"
#include "config/work_dir.h"
#include "errors/errors.h"
#include "platform/env.h"
#include "platform/program.h"

namespace cmd {

void Execute(int argc, char** argv) {
  // Before anything can load a library. A system that cannot restrict the
  // search still searches as it always did, which is no reason to stop.
  platform::RestrictLibrarySearch();
  platform::RefuseCoreDumps();
  platform::SetUpStandardStreams();
  platform::Env& env = platform::Env::Default();
  if (const common::Error err = config::CaptureWorkDir(env)) {
    std::cerr << config::WorkDirFailureLine(platform::LocalNow(env), err) << std::flush;
    std::exit(1);
  }
  errors::Init();

  const std::unique_ptr<Command> root = NewRootCommand(RunUi, RunCheck);

  // Before any dispatch, so that even a help request is refused.
  if (StartedByShell(env.ParentExecutableName())) {
    // Started from Explorer, the windowed program has no console to write to.
    platform::OpenOwnConsole();
    std::cerr << kStartedByShellMessage << std::flush;
    // Long enough to read before the console window closes.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    std::exit(1);
  }

  const std::vector<std::string> args = platform::ProgramArguments(argc, argv);
  if (const int status = Run(*root, args, std::cout, std::cerr); status != 0) {
    std::cout.flush();
    std::cerr.flush();
    std::exit(status);
  }
}

}  // namespace cmd
