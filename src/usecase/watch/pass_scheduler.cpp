/*
 * Turns each input into a PassActions value by updating a few flags and two optional reasons,
 * owed_ and held_. A change goes to held_ while paused and otherwise through startOrOwe, which
 * begins a pass or keeps the reason in owed_. PassEnded begins the owed pass after the first pass,
 * NextPass within a loop, unless Pause has moved it to held_ or Stop has dropped it.
 */
#include "usecase/watch/pass_scheduler.h"

namespace usecase::watch {

namespace {

// The changed entries a reason stands for.
std::int64_t Entries(const PassReason& r) { return 1 + r.further; }

}  // namespace

PassActions PassScheduler::begin(const PassReason& reason) {
  passUnderWay_ = true;
  PassActions a;
  a.startPass = reason;
  return a;
}

PassActions PassScheduler::startOrOwe(const PassReason& reason) {
  // Both flags count: the first pass sets only passUnderWay_, and between PassEnded and NextPass a
  // loop has only processing_ set.
  if (!processing_ && !passUnderWay_) {
    processing_ = true;
    return begin(reason);
  }
  if (!owed_ || reason.cause == PassCause::kManual) {
    owed_ = reason;
  } else if (owed_->cause != PassCause::kManual) {
    // Adds the change's first entry too: further 2 (3 entries) plus a change with further 1 gives
    // 2 + 2 = 4, so 5 entries under the first path.
    owed_->further += Entries(reason);
  }
  return {};
}

PassActions PassScheduler::FirstPass() {
  if (stopped()) return {};
  return begin({PassCause::kFirst, "", 0});
}

PassActions PassScheduler::Watching() {
  if (!stopped()) phase_ = Phase::kWatching;
  return {};
}

PassActions PassScheduler::Change(const PassReason& change) {
  if (stopped()) return {};
  if (!paused_) return startOrOwe(change);
  if (!held_) {
    held_ = change;
    held_->cause = PassCause::kAfterPause;
  } else {
    held_->further += Entries(change);
  }
  PassActions a;
  a.pause = PauseReport{true, Entries(*held_)};
  return a;
}

PassActions PassScheduler::ApplyNow() {
  if (phase_ != Phase::kWatching) return {};
  std::optional<PauseReport> pause;
  // The pass applies the whole package: nothing is held back after it.
  if (paused_ && held_) {
    held_.reset();
    pause = PauseReport{true, 0};
  }
  PassActions a = startOrOwe({PassCause::kManual, "", 0});
  a.pause = pause;
  return a;
}

PassActions PassScheduler::Pause() {
  if (stopped() || paused_) return {};
  paused_ = true;
  // A pass owed for changes waits with them; one asked for runs.
  if (owed_ && owed_->cause != PassCause::kManual) {
    // Overwrites nothing, as held_ is empty whenever the run is not paused.
    held_ = owed_;
    held_->cause = PassCause::kAfterPause;
    owed_.reset();
  }
  PassActions a;
  a.pause = PauseReport{true, held_ ? Entries(*held_) : 0};
  return a;
}

PassActions PassScheduler::Resume() {
  if (stopped() || !paused_) return {};
  paused_ = false;
  PassActions a;
  if (held_) {
    const PassReason reason = *held_;
    held_.reset();
    a = startOrOwe(reason);
  }
  // Set after startOrOwe, whose result replaces the whole of `a`.
  a.pause = PauseReport{false, 0};
  return a;
}

PassActions PassScheduler::PassEnded() {
  if (stopped() || !passUnderWay_) return {};
  passUnderWay_ = false;
  PassActions a;
  a.reportEnd = true;
  // The first pass has no loop to take what came meanwhile: one begins.
  if (!processing_ && owed_) {
    processing_ = true;
    a.startPass = *owed_;
    owed_.reset();
    passUnderWay_ = true;
  }
  return a;
}

PassActions PassScheduler::NextPass() {
  if (stopped() || !owed_) {
    // Lets the next change or "apply now" start a new loop instead of owing a pass nobody would
    // take.
    processing_ = false;
    return {};
  }
  const PassReason reason = *owed_;
  owed_.reset();
  return begin(reason);
}

PassActions PassScheduler::Stop() {
  if (stopped()) return {};
  phase_ = Phase::kStopped;
  PassActions a;
  // The pause ends with the run.
  if (paused_) a.pause = PauseReport{false, 0};
  paused_ = false;
  // Read before the flag is cleared; a late PassEnded then returns nothing.
  a.abandonPass = passUnderWay_;
  passUnderWay_ = false;
  owed_.reset();
  held_.reset();
  a.endRun = true;
  return a;
}

}  // namespace usecase::watch
