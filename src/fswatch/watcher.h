// A polling file watcher: it lists the watched trees at an interval, compares
// each listing with the one before and hands the differences over to a
// reader. It knows nothing of packages.
//
// A cycle lists every watched tree and compares it with the last listing. An
// entry that appeared is a kCreate, one that disappeared a kRemove, a new
// modification time, size or file id a kWrite, a new mode alone a kChmod,
// and a file's new status change time alone (new content that kept its
// modification time) a kWrite again, where the system gives file ids and
// change times with the listing (POSIX); a disappeared and an appeared entry
// alike in size, modification time, mode and kind are one kRename (same
// directory) or kMove. The new listing is the next cycle's baseline whether or
// not its events were all delivered. A cycle delivers its errors first, then
// its events: renames and moves, creates, removes, writes, mode changes.
//
// The system's change notifications (inotify on Linux, ReadDirectoryChangesW
// on Windows) are hints: in a tree whose file system delivers them, a cycle
// lists only the directories they name and what is new below those; every
// other directory keeps its baseline. A watch that ends (its directory
// removed, moved or replaced) names its directory, so whatever stands there
// is listed and watched anew. A directory below a root on another file
// system (a mount) is trusted only where that file system delivers them too;
// one that does not is listed in full every cycle, with all below it. A
// cycle lists everything when they cannot be trusted (notifications lost, a
// watched directory replaced) and every kVerificationInterval in any case; a
// tree in which such a cycle finds a change the hints did not name, or where
// a watch cannot be placed, is listed in full every cycle from then on (the
// process's log says so once). The events are the same with hints and
// without; with them, a notification also ends the sleep between two cycles
// early (kHintSettle).
//
// Threads: the poll loop runs on the thread that calls Start; one reader calls
// Next; Close may be called from any thread at any time. Deliveries are
// hand-overs: the poll loop waits until the reader takes an event or an error
// (or the watcher is closed).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

#include "common/error.h"
#include "platform/change_hints.h"

namespace platform {
class Env;
}

namespace fswatch {

struct Changes;

enum class Op { kCreate, kRemove, kWrite, kChmod, kRename, kMove };

struct Event {
  Op op = Op::kWrite;
  std::string path;     // the entry's absolute path (the new one for kRename/kMove)
  std::string oldPath;  // kRename/kMove: where it was
  bool isDir = false;
};

// How often a cycle lists everything although change notifications say what
// changed, to check them.
inline constexpr std::chrono::milliseconds kVerificationInterval{30000};

// Where a tree follows hints, a notification ends the sleep between two
// cycles: the next one runs once no further notification has come for
// kHintSettle, and no later than kHintSettleLimit after the first (nor later
// than the end of the sleep).
inline constexpr std::chrono::milliseconds kHintSettle{50};
inline constexpr std::chrono::milliseconds kHintSettleLimit{200};
// While notifications keep coming, they are read at most once per
// kHintGather: read as each one arrives, a process that writes without pause
// would keep the poll loop busy. A notification is seen this much late at
// most, so a cycle may run up to kHintSettle + kHintGather after the last.
inline constexpr std::chrono::milliseconds kHintGather{10};

// The text of the error delivered when a watched path itself disappears.
inline constexpr const char kErrWatchedFileDeleted[] = "error: watched file or folder deleted";

class Watcher {
 public:
  // Lists through `env` (which must outlive the watcher); tests inject faults
  // and pauses this way.
  explicit Watcher(platform::Env& env);
  // Closes the watcher first.
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // At most `n` events are delivered per poll cycle (0: no limit); the
  // cycle's other events are dropped, its baseline takes them in all the same.
  // Errors are not counted.
  void SetMaxEvents(int n);
  // Skip hidden entries and everything below them (the platform decides what
  // is hidden: a name starting with "." on POSIX). A watched path itself is
  // never skipped. Set it before AddRecursive.
  void IgnoreHiddenFiles(bool ignore);
  // Whether the system's change notifications (on by default) tell a cycle
  // which directories to list again; set it before AddRecursive. Either way
  // a cycle gives the same events.
  void UseChangeHints(bool use);
  // How often a cycle lists everything in full all the same and checks the
  // hints (rounded up to whole cycles); set it before Start.
  void SetVerificationInterval(std::chrono::milliseconds every);

  // Makes `path` absolute (against the working directory) and lists it now as
  // its baseline: the path itself, a symbolic link not followed, and for a
  // directory every entry below it. Adding a path again replaces its
  // baseline. Fails with the system's message ("lstat /x: no such file or
  // directory", "open /x/y: permission denied") when any of it cannot be
  // listed; then nothing is added.
  common::Error AddRecursive(const std::string& path);

  // Runs the poll loop on the calling thread until the watcher is closed: a
  // cycle at once, then a sleep of `interval` after every cycle (after its
  // hand-overs), which a change notification ends early where a tree follows
  // hints (kHintSettle). Returns without polling when the watcher was closed
  // before; fails at once when the interval is not positive or the loop is
  // already running.
  //
  // A watched path that no longer exists is reported once as
  // kErrWatchedFileDeleted and never watched again. Any other listing failure
  // is reported in every cycle in which it persists, and what could not be
  // listed keeps its old baseline.
  common::Error Start(std::chrono::milliseconds interval);

  // Stops the watcher: a waiting hand-over is abandoned, a running poll loop
  // stops no later than at the start of its next cycle, and Close returns once
  // it has stopped. Closing twice is harmless.
  void Close();

  struct Delivery {
    enum class Kind { kEvent, kError, kClosed } kind;
    Event event;          // kEvent
    common::Error error;  // kError
    // kEvent: how many of the cycle's events this delivery stands for, at
    // least 1. Each delivered event counts itself, and the cycle's last
    // delivered one also the events SetMaxEvents dropped, so a cycle's
    // deliveries add up to every entry it saw change (appeared, disappeared,
    // written, its mode changed, renamed or moved).
    std::int64_t changedEntries = 0;
  };
  // Waits for whichever is ready first: an event, an error, or the watcher's
  // close. Once closed, every call gives kClosed at once.
  Delivery Next();

 private:
  struct State;
  // The sleep after a cycle; the hints taken during it go to `carried`.
  // False once the watcher is closed.
  bool Pause(std::chrono::milliseconds interval, platform::ChangeHints::Batch& carried);
  // After a verifying cycle: a tree whose listing differed where `named`
  // (the hints taken before and after its listing) said nothing lists in
  // full from then on.
  void CheckHints(const Changes& changes, const std::unordered_set<std::string>& named);
  std::unique_ptr<State> state_;
};

}  // namespace fswatch
