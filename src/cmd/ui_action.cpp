// The "ui" command's wiring. Compiled into the executable, not the core: with
// the window it is the one place that joins the core to the Qt toolkit.
#include "cmd/ui_action.h"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>

#ifdef KV_WITH_GUI
#include "config/sync_config_provider.h"
#include "gui/application.h"
#include "platform/env.h"
#include "platform/memory.h"
#include "ui/ui_app.h"
#include "ui/ui_manager.h"
#include "usecase/bugreport/bug_report_usecase.h"
#include "usecase/deps/deps_usecase.h"
#include "usecase/findings/open_finding_usecase.h"
#include "usecase/sync/sync_usecase.h"
#include "usecase/watch/watch_usecase.h"
#endif

namespace cmd {

#ifdef KV_WITH_GUI

void RunUi() {
  platform::ReturnLargeBlocksToTheSystem();
  // Every object lives until the process ends: they are made on the heap and
  // never destroyed, because workers may still use them when the window
  // closes.
  platform::Env& env = platform::Env::Default();
  auto* changes = new usecase::deps::DependencyChanges;
  auto* watchUseCase = new usecase::watch::WatchUseCase(
      *new usecase::sync::SyncUseCase(env), *new usecase::deps::DepsUseCase(env, *changes), env);
  // The probe's children start first, so that they run while Qt starts.
  auto* probeDeps = new usecase::deps::DepsUseCase(env, *changes);
  std::future<usecase::deps::DepsUseCase::Info> probe =
      std::async(std::launch::async, [probeDeps] { return probeDeps->EnvStat(); });
  auto* provider = new config::SyncConfigProvider(env);
  auto* bugReport = new usecase::bugreport::BugReportUseCase(*provider, env);
  // Qt gets no arguments of ours: no option may change the tool's behaviour.
  static int argc = 1;
  static char program[] = "kv-workspace";
  static char* argv[] = {program, nullptr};
  ui::Toolkit* toolkit = gui::MakeToolkit(argc, argv).release();
  auto* app = new ui::UIApp(*provider, *probeDeps, *bugReport, *toolkit, env);
  app->UseProbe(std::move(probe));
  app->UsePasses(*watchUseCase);
  app->UseFindingOpener(*new usecase::findings::OpenFindingUseCase(env));
  app->init();
  auto* manager = new ui::UIManager(*watchUseCase, *app, env);
  manager->Run();
  // Closing the window ends the process at once, also while a pass, an npm
  // query or a stop is under way: nothing is stopped, joined or destroyed.
  // An npm install or update alone is let end first, the window already
  // gone: cut short, it would leave a node_modules that looks installed.
  changes->Leave();
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // _Exit, not quick_exit: MinGW has no quick_exit, and the streams are
  // flushed above.
  std::_Exit(0);
}

#else

void RunUi() { std::cerr << "kv-workspace: this build has no window (built without Qt)\n"; }

#endif

}  // namespace cmd
