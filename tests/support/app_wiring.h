// The window's view model wired as the "ui" command wires it: the settings
// store, the package inspection and the bug report behind a UIApp on the
// toolkit the test gives. init() is left to the test.
#pragma once

#include <string>

#include "config/sync_config_provider.h"
#include "platform/env.h"
#include "ui/toolkit.h"
#include "ui/ui_app.h"
#include "usecase/bugreport/bug_report_usecase.h"
#include "usecase/deps/deps_usecase.h"

namespace testutil {

class AppWiring {
 public:
  // `settings` says where the store keeps the settings (its env: the files,
  // the user's directory and the credential store); `env` is everything
  // else's: npm and node, the bug report's files, the clock. Both, and the
  // toolkit, must outlive the wiring; a QtToolkit must even be gone before
  // it, since its event thread calls the view model.
  AppWiring(ui::Toolkit& toolkit, const config::SyncConfigProvider::Options& settings,
            platform::Env& env,
            const std::string& registryUrl = usecase::deps::DepsUseCase::DefaultRegistryURL());
  AppWiring(const AppWiring&) = delete;
  AppWiring& operator=(const AppWiring&) = delete;

  config::SyncConfigProvider provider;
  usecase::deps::DepsUseCase deps;
  usecase::bugreport::BugReportUseCase bugReport;
  ui::UIApp app;
};

}  // namespace testutil
