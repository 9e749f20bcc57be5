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
#include <unordered_set>
#include <utility>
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
  // The directories whose listing differed from the baseline (a watched
  // path that differed itself counts as its own directory), each with the
  // watched path it lies in: what change notifications should have named.
  std::vector<std::pair<std::string, std::string>> changedDirs;
};

// How a cycle lists.
struct CycleHints {
  // Places a watch on each directory listed in full, before it is listed, in
  // the trees that follow hints; null: none placed.
  platform::ChangeHints* watches = nullptr;
  // The directories to list again in the trees that follow hints (with the
  // directory of each one's own entry); null: every tree is listed in full.
  const std::unordered_set<std::string>* dirty = nullptr;
};

class Snapshot {
 public:
  explicit Snapshot(platform::Env& env);
  ~Snapshot();
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;

  // Lists `path` (absolute and clean) and everything below it as a watched
  // tree, replacing an earlier listing of the same path. Fails with the first
  // listing error anywhere in the tree, and then adds nothing. With `watches`
  // the tree follows hints where its file system delivers them, and each of
  // its directories is watched before it is listed. A directory below it on
  // another file system (a mount) is asked the same; one that does not
  // deliver them is listed in full every cycle with all that lies below it.
  common::Error Add(const std::string& path, bool ignoreHidden, platform::ChangeHints* watches);

  // Lists the watched trees again, keeps the new listing and returns the
  // differences. A tree that follows hints lists only the directories of
  // `hints.dirty` (and what is new below them) unless that is null; every
  // other tree is listed in full. A watched path that no longer exists gives
  // one kErrWatchedFileDeleted and is dropped for good; whatever else cannot
  // be listed gives its error and keeps its old listing. Once `stop` is set
  // the scan ends early with partial results.
  Changes Rescan(bool ignoreHidden, const std::atomic<bool>& stop, const CycleHints& hints = {});

  // Whether the tree at `root` lists by hints.
  bool FollowsHints(const std::string& root) const;
  // Whether any tree does.
  bool AnyFollowsHints() const;
  // The tree at `root` lists in full from now on (its hints missed a change).
  void StopFollowingHints(const std::string& root);
  // What the process's log should say once: a watch that could not be
  // placed, and where that leaves the tree. Taken, not kept.
  std::vector<std::string> TakeNotes();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fswatch
