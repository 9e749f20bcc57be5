// The kind of a record of a watch run, and the name each kind is known by.
// The names never reach the window or a file: the UI manager turns each kind
// into its own Russian log title. Plain values, safe on any thread.
#pragma once

#include <string_view>

namespace usecase::watch {

enum class SyncIterationEventType {
  kSyncStartSync,        // a pass is about to run the configurator
  kSyncEndSync,          // a pass ended without a run error; Log is its output
  kSyncError,            // a later pass failed or the watcher reported an error
  kSyncStartWatch,       // watching has begun
  kSyncEndWatch,         // the run was stopped on request; its last record
  kSyncStartWatchError,  // the start or the polling failed; its last record
};
using enum SyncIterationEventType;

constexpr std::string_view Name(SyncIterationEventType kind) {
  switch (kind) {
    case kSyncStartSync:
      return "sync-start-sync";
    case kSyncEndSync:
      return "sync-end-sync";
    case kSyncError:
      return "sync-error";
    case kSyncStartWatch:
      return "sync-start-watch";
    case kSyncEndWatch:
      return "sync-end-watch";
    case kSyncStartWatchError:
      return "sync-start-watch-error";
  }
  return "";
}

}  // namespace usecase::watch
