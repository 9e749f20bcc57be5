// PassScheduler decides when the passes of one watch run begin: the first
// pass, a pass for a change, one owed while a pass runs (however many changes
// come meanwhile), "apply now", the pause that holds changes back and the
// pass that applies them, and the stop that cuts a pass short. It holds the
// run's state and nothing else: no threads, no clock, no I/O. Each input
// returns what to do, and the caller carries that out.
//
// Threads: none of its own, and no lock. WatchUseCase calls it only under
// its `mu`, and carries out what it returns after releasing the lock
// (watch_usecase.h).
//
// A run's passes never overlap: a pass begins only when none of the run is
// under way or when the loop that ran the last one takes its turn
// (NextPass). A run stopped stays stopped; every input after the stop
// returns nothing to do.
#pragma once

#include <cstdint>
#include <optional>

#include "usecase/watch/pass_report.h"

namespace usecase::watch {

// How the pause stands after an input that changed it.
struct PauseReport {
  bool paused = false;
  std::int64_t pending = 0;  // changed entries held back

  friend bool operator==(const PauseReport&, const PauseReport&) = default;
};

// What one input asks the caller to do, in this order: tell the pause;
// abandon the pass under way (tell it, drop its outcome) and end the run
// (its last record, its queue and watcher closed); tell a pass's end with
// its record; begin a pass.
struct PassActions {
  // Begin a pass for this reason. From FirstPass, on the start sequence's
  // thread; from NextPass, on the pass loop that asked; from any other
  // input, on a new pass loop.
  std::optional<PassReason> startPass;
  std::optional<PauseReport> pause;
  // PassEnded: the pass's outcome counts: its end is told and its record
  // sent. Not set once the run was stopped: the stop told it abandoned.
  bool reportEnd = false;
  // Stop: a pass was under way; it is abandoned.
  bool abandonPass = false;
  // Stop: the run ends.
  bool endRun = false;

  friend bool operator==(const PassActions&, const PassActions&) = default;
};

class PassScheduler {
 public:
  enum class Phase {
    kStarting,  // checking the package, the first pass, adding the watched paths
    kWatching,  // "sync-start-watch" has joined the queue
    kStopped,   // never left
  };

  // The start sequence's first pass is about to begin.
  PassActions FirstPass();
  // "sync-start-watch" has joined the run's queue: from now on "apply now"
  // starts passes.
  PassActions Watching();
  // The watcher delivered a change: `change` (its first entry, with
  // `further` as the cycle's other changed entries). Starts a pass, owes
  // one while a pass is under way, or is held back while paused.
  PassActions Change(const PassReason& change);
  // "Apply now": a pass at once, or exactly one more after the running one.
  // While paused it runs all the same and takes what was held back as
  // applied. Nothing before the run watches.
  PassActions ApplyNow();
  // The pause: changes start no pass and are held back, and a pass owed for
  // changes waits with them (one asked for still runs). Resuming starts one
  // pass "after the pause" when something was held back.
  PassActions Pause();
  PassActions Resume();
  // The pass under way has run its configurator (or gave up before it ran).
  PassActions PassEnded();
  // The pass loop's turn, once the last pass's record was taken: the pass
  // owed, if any, else the loop ends.
  PassActions NextPass();
  // The run is stopped (on request or by a failure).
  PassActions Stop();

  Phase phase() const { return phase_; }
  bool stopped() const { return phase_ == Phase::kStopped; }
  bool paused() const { return paused_; }

 private:
  // Begins a pass when none of the run is under way, else owes one: an
  // owed "apply now" wins over changes and absorbs later ones, which
  // otherwise add to the count of the owed one.
  PassActions startOrOwe(const PassReason& reason);
  PassActions begin(const PassReason& reason);

  Phase phase_ = Phase::kStarting;
  // A pass loop of the run is running: from its first pass's begin until
  // NextPass finds nothing owed. The first pass is no loop's.
  bool processing_ = false;
  // A pass has begun and its end was not decided yet (PassEnded or Stop).
  bool passUnderWay_ = false;
  // One more pass is owed (the run's "needs re-apply"), and why.
  std::optional<PassReason> owed_;
  bool paused_ = false;
  // While paused: the first change held back, with `further` counting the
  // other changed entries held with it.
  std::optional<PassReason> held_;
};

}  // namespace usecase::watch
