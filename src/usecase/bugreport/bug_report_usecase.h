// BugReportUseCase writes what a developer needs to look into a problem to a
// file in the package's settings directory: the window's statuses, the
// package directory and environment name (never the Sentinel endpoints,
// master or password), the tool versions and system, the window's log and the
// package's file tree.
//
// It keeps nothing between calls; Exec may run on any thread, also on several
// at once (reports within the same second then share one file).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/result.h"
#include "config/sync_config_provider.h"
#include "logs/ui_log.h"
#include "platform/directory_lister.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "state/app_state.h"

namespace usecase::bugreport {

// Seconds since the Unix epoch (UTC).
using Clock = std::function<std::int64_t()>;
std::int64_t SystemClock();

class BugReportUseCase {
 public:
  explicit BugReportUseCase(
      config::SyncConfigProvider& provider,
      platform::FileSystem& fs = platform::FileSystem::Default(),
      platform::DirectoryLister& lister = platform::DirectoryLister::Default(),
      platform::Paths& paths = platform::Paths::Default(), Clock clock = SystemClock);

  // Writes the report for `state` and the log `items` (newest first, as the
  // window holds them) to "<Path>/.kv-workspace/report_<seconds>.log",
  // replacing a report of the same second, and gives the file's path. When
  // the directory or the file cannot be written the error says why; the path
  // comes with it all the same.
  common::Result<std::string> Exec(const state::AppState& state,
                                   const std::vector<logs::UILog>& items) const;

 private:
  config::SyncConfigProvider& provider_;
  platform::FileSystem& fs_;
  platform::DirectoryLister& lister_;
  platform::Paths& paths_;
  Clock clock_;
};

}  // namespace usecase::bugreport
