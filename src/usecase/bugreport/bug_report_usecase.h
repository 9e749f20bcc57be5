// BugReportUseCase writes what a developer needs to look into a problem to a
// file in the package's settings directory: the window's statuses, the
// package directory and environment name (never the Sentinel endpoints,
// master or password), the tool versions and system, the window's log and the
// package's file tree.
//
// It keeps nothing between calls; Exec may run on any thread, also on several
// at once (reports within the same second then share one file).
#pragma once

#include <string>
#include <vector>

#include "common/result.h"
#include "config/sync_config_provider.h"
#include "logs/ui_log.h"
#include "platform/env.h"
#include "state/app_state.h"

namespace usecase::bugreport {

class BugReportUseCase {
 public:
  BugReportUseCase(config::SyncConfigProvider& provider, platform::Env& env);

  // Writes the report for `state` and the log `items` (newest first, as the
  // window holds them) to "<Path>/.kv-workspace/report_<seconds>.log" (Unix
  // seconds of the Env's clock),
  // replacing a report of the same second, and gives the file's path. When
  // the directory or the file cannot be written the error says why; the path
  // comes with it all the same.
  common::Result<std::string> Exec(const state::AppState& state,
                                   const std::vector<logs::UILog>& items) const;

 private:
  config::SyncConfigProvider& provider_;
  platform::Env& env_;
};

}  // namespace usecase::bugreport
