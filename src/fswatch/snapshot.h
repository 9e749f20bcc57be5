// The watched trees as last listed, and what changed since: the listing and
// the comparison behind every poll cycle. The baseline is a tree of
// directories, each keeping its entries in the order the system lists them, so
// a cycle in which nothing changed compares entry after entry without a lookup
// and builds no path; paths are built for differences only.
//
// Not thread-safe: the watcher serialises its use.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "fswatch/watcher.h"
#include "platform/env.h"

namespace fswatch {

struct Changes {
  std::vector<common::Error> errors;  // in listing order
  // Renames and moves first, then creates, removes, writes and mode changes,
  // each kind in listing order.
  std::vector<Event> events;
};

class Snapshot {
 public:
  explicit Snapshot(platform::Env& env);
  ~Snapshot();
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;

  // Lists `path` (absolute and clean) and everything below it as a watched
  // tree, replacing an earlier listing of the same path. Fails with the first
  // listing error anywhere in the tree, and then adds nothing.
  common::Error Add(const std::string& path, bool ignoreHidden);

  // Lists every watched tree again, keeps the new listing and returns the
  // differences. A watched path that no longer exists gives one
  // kErrWatchedFileDeleted and is dropped for good; whatever else cannot be
  // listed gives its error and keeps its old listing. Once `stop` is set the
  // scan ends early with partial results.
  Changes Rescan(bool ignoreHidden, const std::atomic<bool>& stop);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fswatch
