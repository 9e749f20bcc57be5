// The operating system's change notifications, for the polling watcher to use
// as hints of which directories to list again. They are never the truth: a
// notification can be lost, so the watcher lists everything in full now and
// then, and whenever the hints say they cannot be trusted.
//
// Linux: inotify, one watch per directory. Windows: ReadDirectoryChangesW on
// each root with its subtree. Elsewhere there are none.
//
// One ChangeHints is used by one thread at a time, but for Wait and
// Interrupt.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"

namespace platform {

class ChangeHints {
 public:
  virtual ~ChangeHints() = default;

  // Called before the tree at `root` (an absolute, clean directory path) is
  // listed in full: watches the root (Windows: the root with everything below
  // it). Calling it again for a root whose watch stands does nothing; for a
  // root whose watch was lost (the root was replaced), it watches anew.
  virtual common::Error AddRoot(const std::string& root) = 0;
  // Called before a directory below a root is listed in full: watches it
  // (Linux: a watch of its own; Windows: nothing to do, its root's watch
  // covers it). Calling it again for a watched directory does nothing more.
  // Fails when the watch cannot be placed (the system's limit of watches is
  // reached, say).
  virtual common::Error AddDirectory(const std::string& dir) = 0;

  struct Batch {
    // Directories, absolute and clean, in which an entry was created,
    // removed, renamed, written or had its attributes changed, or which
    // changed themselves; each once, in no particular order.
    std::vector<std::string> dirs;
    // Notifications were lost (the system's queue overflowed), or a root was
    // removed, moved or replaced: until a full listing, nothing is known.
    bool lost = false;
  };
  // What arrived since the last call; never waits.
  virtual Batch Take() = 0;

  // Waits until a notification has arrived that Take would hand over, for
  // `timeout` at most, or until Interrupt; true when one has arrived. Takes
  // nothing. Wait and Interrupt may run on another thread than AddRoot and
  // AddDirectory, at the same time.
  virtual bool Wait(std::chrono::milliseconds timeout) = 0;
  // From any thread: a Wait under way returns at once, and so does every
  // later one.
  virtual void Interrupt() = 0;
};

// Forwards every call to another ChangeHints, which it owns. A test or a
// benchmark overrides the call it wants to count, hold or fail.
class ChangeHintsWrapper : public ChangeHints {
 public:
  explicit ChangeHintsWrapper(std::unique_ptr<ChangeHints> target) : target_(std::move(target)) {}

  ChangeHints& target() const { return *target_; }

  common::Error AddRoot(const std::string& root) override { return target_->AddRoot(root); }
  common::Error AddDirectory(const std::string& dir) override { return target_->AddDirectory(dir); }
  Batch Take() override { return target_->Take(); }
  bool Wait(std::chrono::milliseconds timeout) override { return target_->Wait(timeout); }
  void Interrupt() override { target_->Interrupt(); }

 private:
  std::unique_ptr<ChangeHints> target_;
};

// A new set of notifications, or null where the system gives none.
std::unique_ptr<ChangeHints> NewChangeHints();

// Whether the file system holding `path` delivers a notification for every
// change made to it: local disk file systems do; network and FUSE file
// systems (NFS, SMB/CIFS, sshfs, 9p as under WSL) and any type not known to
// do not, nor a path whose file system cannot be told. Nor any path under
// Wine, whose server loses a directory's watch when another process's removed
// directory frees an inode that a new directory gets before the server has
// seen the removal.
bool DeliversChangeHints(const std::string& path);

#ifdef _WIN32
// Whether this process runs under Wine rather than Windows.
bool RunsUnderWine();
#endif

}  // namespace platform
