#include "usecase/watch/watch_usecase.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <utility>

#include "platform/paths.h"

namespace usecase::watch {

// One pass as the listeners hear of it.
struct WatchUseCase::passState {
  // Filled in by decide before the pass is shared and not changed after, so it is read without mu.
  PassStart start;
  // Its output is no longer shown: it ended, or its run was stopped.
  std::atomic<bool> silenced{false};
};

struct WatchUseCase::watchRun {
  explicit watchRun(event::SyncEventParams p)
      : params(std::move(p)), syncChan(std::make_shared<ResultQueue>()) {}

  // Const, so the run's threads read it without mu while a pass is running.
  const event::SyncEventParams params;
  const std::shared_ptr<ResultQueue> syncChan;
  // The package directory, absolute; set by the start sequence before its
  // first pass begins.
  std::string root;
  // The package's lock, shared with a later run of this use case for the
  // same package while this one's configurator still runs; it ends with the
  // run's last thread. Set by the start sequence.
  std::shared_ptr<platform::FileLock> packageLock;
  PassScheduler scheduler;                    // guarded by mu
  // Null until the start sequence has made it; a run stopped before that has nothing to close,
  // hence the null test in carryOut.
  std::shared_ptr<fswatch::Watcher> watcher;  // guarded by mu
  // guarded by mu: the pass begun and not yet ended, as the scheduler has it.
  std::shared_ptr<passState> underWay;
};

// What a scheduler's decision takes, stamped under mu.
struct WatchUseCase::todo {
  std::optional<PauseReport> pause;
  // Two threads may reach PauseChanged in either order once mu is released; the number, taken
  // under mu, tells a listener which state is the newer.
  std::uint64_t pauseSeq = 0;
  // Null when the run was stopped with no pass under way.
  std::shared_ptr<passState> abandoned;
  bool endRun = false;
  // Set only together with endRun; carryOut does not look at it otherwise.
  ResultQueue::Ticket lastRecord;
  std::shared_ptr<fswatch::Watcher> watcher;
  std::shared_ptr<passState> begun;
};

WatchUseCase::WatchUseCase(sync::SyncUseCase& sync, deps::DepsUseCase& deps, platform::Env& env)
    : WatchUseCase(sync, deps, env, Options{}) {}

WatchUseCase::WatchUseCase(sync::SyncUseCase& sync, deps::DepsUseCase& deps, platform::Env& env,
                           Options options)
    : sync_(sync), deps_(deps), env_(env), options_(options) {}

// The wait is needed besides the stop, because the thread lambdas capture this and threads of runs
// stopped earlier may still be in a pass.
WatchUseCase::~WatchUseCase() {
  Stop({});
  threads_.Wait();
}

std::shared_ptr<ResultQueue> WatchUseCase::Start(const event::SyncEventParams& params) {
  // The look at current_ and its replacement share one hold, so two calls cannot both make a run.
  // The new thread's first step asks for mu as well, so it goes no further until this hold ends.
  common::MutexLock lock(mu);
  if (current_) return current_->syncChan;
  auto run = std::make_shared<watchRun>(params);
  current_ = run;
  threads_.Spawn([this, run] { startSequence(run); });
  return run->syncChan;
}

void WatchUseCase::AddPassListener(PassListener* listener) {
  if (listener) listeners_.push_back(listener);
}

WatchUseCase::todo WatchUseCase::decide(const std::shared_ptr<watchRun>& run,
                                        const PassActions& actions, const common::Error& err) {
  todo work;
  if (actions.pause) {
    work.pause = actions.pause;
    work.pauseSeq = ++pauseSeq_;
  }
  // The exchange empties underWay, so a pass is handed out as abandoned once. Silencing it here
  // makes later output callbacks in runPass return at their check.
  if (actions.abandonPass && run->underWay) {
    work.abandoned = std::exchange(run->underWay, nullptr);
    work.abandoned->silenced = true;
  }
  if (actions.endRun) {
    work.endRun = true;
    // From here Start makes a new run, even while carryOut still waits for this run's last record
    // to be taken.
    if (current_ == run) current_.reset();
    // A pass waiting for another run's configurator gives up.
    configuratorsChanged_.notify_all();
    // Records that joined before the mark go first; nothing can join after
    // it.
    work.lastRecord =
        run->syncChan->Enqueue(err ? SyncIterationResult{kSyncStartWatchError, "", err}
                                   : SyncIterationResult{kSyncEndWatch, "", {}});
    work.watcher = run->watcher;
  }
  if (actions.startPass) {
    auto ps = std::make_shared<passState>();
    ps->start.id = ++lastPassId_;
    ps->start.reason = *actions.startPass;
    ps->start.packageRoot = run->root;
    ps->start.startedAt = env_.Now();
    // The duration is measured on the steady clock, so a change of the system time during a pass
    // cannot distort it; startedAt comes from the environment's clock.
    ps->start.startedSteady = std::chrono::steady_clock::now();
    run->underWay = ps;
    work.begun = ps;
  }
  return work;
}

std::shared_ptr<WatchUseCase::passState> WatchUseCase::carryOut(
    const std::shared_ptr<watchRun>& run, todo work) {
  if (work.pause) {
    for (PassListener* l : listeners_) {
      l->PauseChanged(work.pauseSeq, work.pause->paused, work.pause->pending);
    }
  }
  if (work.abandoned && !listeners_.empty()) {
    PassEnd end;
    end.start = work.abandoned->start;
    end.outcome = PassOutcome::kAbandoned;
    // Measured to the stop, not to the exit of the process: a pass stopped after 3 s reports 3 s
    // even if its configurator runs on for 10.
    end.duration = std::chrono::steady_clock::now() - work.abandoned->start.startedSteady;
    for (PassListener* l : listeners_) l->PassEnded(end);
  }
  if (work.endRun) {
    // The order matters: closing the queue first could drop the last record before the consumer
    // has taken it. Closing the watcher then ends the reader thread, which returns on kClosed.
    run->syncChan->Wait(work.lastRecord);
    run->syncChan->Close();
    if (work.watcher) work.watcher->Close();
  }
  if (work.begun) {
    for (PassListener* l : listeners_) l->PassStarted(work.begun->start);
  }
  return work.begun;
}

void WatchUseCase::carryOutAndLoop(const std::shared_ptr<watchRun>& run, todo work) {
  if (std::shared_ptr<passState> ps = carryOut(run, std::move(work))) {
    threads_.Spawn([this, run, ps] { iteration(run, ps); });
  }
}

// The listeners are called on the caller's thread, but the pass runs on a spawned one, so this
// returns without waiting for the configurator.
void WatchUseCase::ApplyNow() {
  todo work;
  std::shared_ptr<watchRun> run;
  {
    common::MutexLock lock(mu);
    run = current_;
    if (!run) return;
    work = decide(run, run->scheduler.ApplyNow());
  }
  carryOutAndLoop(run, std::move(work));
}

void WatchUseCase::SetPaused(bool paused) {
  todo work;
  std::shared_ptr<watchRun> run;
  {
    common::MutexLock lock(mu);
    run = current_;
    if (!run) return;
    work = decide(run, paused ? run->scheduler.Pause() : run->scheduler.Resume());
  }
  carryOutAndLoop(run, std::move(work));
}

// Copies the pointer and lets go of mu first, because stopRun takes mu itself.
void WatchUseCase::Stop(const common::Error& err) {
  std::shared_ptr<watchRun> run;
  {
    common::MutexLock lock(mu);
    run = current_;
  }
  if (run) stopRun(run, err);
}

// The answer may be out of date as soon as mu is released. It serves to leave early; whatever must
// not happen after a stop is checked again in the hold that does it.
bool WatchUseCase::stopped(const std::shared_ptr<watchRun>& run) {
  common::MutexLock lock(mu);
  return run->scheduler.stopped();
}

// The stop check and the Enqueue share one hold, so a record cannot join behind the run's last
// one. The wait comes after it, or a slow consumer would keep Stop from getting mu.
bool WatchUseCase::send(const std::shared_ptr<watchRun>& run, SyncIterationResult record) {
  ResultQueue::Ticket ticket;
  {
    common::MutexLock lock(mu);
    if (run->scheduler.stopped()) return false;
    ticket = run->syncChan->Enqueue(std::move(record));
  }
  return run->syncChan->Wait(ticket);
}

void WatchUseCase::stopRun(const std::shared_ptr<watchRun>& run, const common::Error& err) {
  todo work;
  {
    common::MutexLock lock(mu);
    // A run is stopped once; a later failure of a stopped run is not
    // reported.
    work = decide(run, run->scheduler.Stop(), err);
  }
  carryOut(run, std::move(work));
}

// The duration runs from the moment decide began the pass, so it includes the wait for the start
// record and for another run's configurator: 4 s of waiting and 6 s of applying give 10 s. Without
// listeners nothing is copied.
std::optional<PassEnd> WatchUseCase::endOf(const std::shared_ptr<passState>& ps,
                                           const sync::SyncUseCase::Result& result) const {
  if (listeners_.empty()) return std::nullopt;
  PassEnd end;
  end.start = ps->start;
  end.outcome = result.err ? PassOutcome::kFailed : PassOutcome::kDone;
  end.duration = std::chrono::steady_clock::now() - ps->start.startedSteady;
  end.output = result.output;
  end.err = result.err;
  end.findings = result.findings;
  end.findingsLeftOut = result.findingsLeftOut;
  end.reported = result.reported;
  return end;
}

void WatchUseCase::tellEnded(const std::optional<PassEnd>& end) {
  if (!end) return;
  for (PassListener* l : listeners_) l->PassEnded(*end);
}

void WatchUseCase::tellExited(const std::shared_ptr<passState>& ps) {
  for (PassListener* l : listeners_) l->AbandonedPassExited(ps->start.id);
}

// The run pointer is compared by address only, so an entry of the asking run itself does not
// count.
bool WatchUseCase::otherRunConfiguring(const watchRun* run) const {
  return std::any_of(configurators_.begin(), configurators_.end(),
                     [&](const runningConfigurator& c) { return c.run != run; });
}

bool WatchUseCase::takeConfiguratorTurn(const std::shared_ptr<watchRun>& run,
                                        const std::shared_ptr<platform::ProcessControl>& control) {
  common::MutexLock lock(mu);
  // Fixed once before the loop, so wake-ups do not extend it: with the default limit, being woken
  // after 3 s and 7 s still leaves the kill at 10 s.
  const auto limit = std::chrono::steady_clock::now() + options_.previousPassLimit;
  bool late = false;
  while (!run->scheduler.stopped() && otherRunConfiguring(run.get())) {
    if (late) {
      // After the kill there is no further limit: an entry leaves the list only when its own Exec
      // has returned, and until then the process may still be applying.
      configuratorsChanged_.wait(lock);
    } else if (configuratorsChanged_.wait_until(lock, limit) == std::cv_status::timeout &&
               !run->scheduler.stopped() && otherRunConfiguring(run.get())) {
      // Whatever is still running belongs to a stopped run: its outcome is
      // dropped, so end it rather than apply over it or wait on.
      for (const runningConfigurator& c : configurators_) {
        if (c.run != run.get()) c.control->Kill();
      }
      late = true;
    }
  }
  // The entry is added in the same hold that found no other one, so two runs cannot both take the
  // turn.
  if (run->scheduler.stopped()) return false;
  configurators_.push_back({run.get(), control});
  return true;
}

std::optional<sync::SyncUseCase::Result> WatchUseCase::runPass(
    const std::shared_ptr<watchRun>& run, const std::shared_ptr<passState>& ps) {
  // Made before the turn is taken, so that a later run can kill this configurator through the
  // list; its address also identifies the entry to remove.
  auto control = std::make_shared<platform::ProcessControl>();
  if (!send(run, {kSyncStartSync, "", {}}) || !takeConfiguratorTurn(run, control)) {
    tellExited(ps);
    return std::nullopt;
  }
  // Stays empty without listeners, so Exec gets no live sink at all.
  sync::LiveOutput::Sink live;
  if (!listeners_.empty()) {
    live = [this, ps](std::string_view done, std::string_view partial) {
      if (ps->silenced) return;
      for (PassListener* l : listeners_) l->PassOutput(ps->start.id, done, partial);
    };
  }
  sync::SyncUseCase::Result result = sync_.Exec(run->params, control, std::move(live));
  // A callback that comes after Exec has returned finds this set and tells the listeners nothing.
  ps->silenced = true;
  {
    common::MutexLock lock(mu);
    std::erase_if(configurators_,
                  [&](const runningConfigurator& c) { return c.control == control; });
    configuratorsChanged_.notify_all();
  }
  return result;
}

// Runs the steps on one thread, which alone touches the locals they share by reference. The
// threads spawned from here capture the run by value instead, since they outlive this call.
void WatchUseCase::startSequence(const std::shared_ptr<watchRun>& run) {
  std::string path;
  std::shared_ptr<fswatch::Watcher> watcher;
  // The steps in order; before each the run is looked at, and a stopped run
  // ends here. A step that returns false has ended the run or lost its
  // record.
  const std::function<bool()> steps[] = {
      [&] {
        auto [cwd, cwdErr] = env_.WorkingDirectory();
        if (cwdErr) {
          stopRun(run, cwdErr);
          return false;
        }
        path = platform::MakeAbsolute(run->params.Path, cwd);
        run->root = path;
        return true;
      },
      [&] {
        // One package, one synchronising process, from before the package is
        // checked or installed until the run's last configurator has ended.
        std::shared_ptr<platform::FileLock> held;
        {
          common::MutexLock lock(mu);
          // The map holds weak pointers, so it does not keep a lock alive itself; lock() gives
          // null once the last run holding it is gone, and the lock is then taken anew.
          if (auto it = packageLocks_.find(path); it != packageLocks_.end()) {
            held = it->second.lock();
          }
        }
        if (!held) {
          auto [taken, err] = lock::LockPackage(env_, path, options_.lockHolder);
          if (err) {
            stopRun(run, err);
            return false;
          }
          held = std::move(taken);
          common::MutexLock lock(mu);
          std::erase_if(packageLocks_, [](const auto& p) { return p.second.expired(); });
          packageLocks_[path] = held;
        }
        run->packageLock = std::move(held);
        return true;
      },
      [&] {
        common::Error err = deps_.Check(path);
        if (err) stopRun(run, err);
        return !err;
      },
      [&] { return firstPass(run); },
      [&] {
        watcher = std::make_shared<fswatch::Watcher>(env_);
        watcher->SetMaxEvents(1);
        watcher->IgnoreHiddenFiles(true);
        common::MutexLock lock(mu);
        // Checked in the hold that publishes the watcher: a stop either is seen here or finds the
        // watcher and closes it. Otherwise the reader could wait in Next for good.
        if (run->scheduler.stopped()) return false;
        run->watcher = watcher;
        return true;
      },
      [&] {
        threads_.Spawn([this, run] { eventReader(run); });
        return true;
      },
      [&] {
        for (const char* name : kWatchedNames) {
          if (stopped(run)) return false;
          const std::string joined = platform::JoinPath({path, name});
          // A missing name is left out, so a package without overrides is still watched. Any other
          // failure of Exists falls through to AddRecursive, whose error ends the run.
          if (env_.Exists(joined).Is(platform::ErrNotExist())) continue;
          if (common::Error err = watcher->AddRecursive(joined)) {
            stopRun(run,
                    common::Errorf("не удалось добавить директорию %s под наблюдение watcher`а: %w",
                                   joined, err));
            return false;
          }
        }
        return true;
      },
      [&] {
        threads_.Spawn([this, run] { poller(run); });
        return true;
      },
  };
  for (const auto& step : steps) {
    if (stopped(run) || !step()) return;
  }
}

bool WatchUseCase::firstPass(const std::shared_ptr<watchRun>& run) {
  todo work;
  {
    common::MutexLock lock(mu);
    work = decide(run, run->scheduler.FirstPass());
  }
  const std::shared_ptr<passState> ps = carryOut(run, std::move(work));
  if (!ps) return false;
  std::optional<sync::SyncUseCase::Result> result = runPass(run, ps);
  if (!result) return false;

  // Its record (or, when it failed, the run's last) joins the queue before
  // the listeners hear the end. What they hear is copied first, so the
  // record can take the output.
  const std::optional<PassEnd> end = endOf(ps, *result);
  ResultQueue::Ticket ticket;
  todo after;
  bool counts = false;
  {
    common::MutexLock lock(mu);
    const PassActions ended = run->scheduler.PassEnded();
    counts = ended.reportEnd;
    if (counts) {
      // Cleared before the scheduler is asked to stop, or decide would report this finished pass
      // as abandoned too.
      run->underWay.reset();
      if (result->err) {
        after = decide(run, run->scheduler.Stop(),
                       common::Errorf("не удалось выполнить синхронизацию: %w:\n%s", result->err,
                                      result->output));
      } else {
        // Joins before decide may begin a further pass, so that pass's records follow this one.
        ticket = run->syncChan->Enqueue({kSyncEndSync, std::move(result->output), {}});
        after = decide(run, ended);
      }
    }
  }
  if (!counts) {
    // The run was stopped since: the stop told the pass abandoned.
    tellExited(ps);
    return false;
  }
  // Comes before carryOut, so listeners hear this pass end before the next one starts.
  tellEnded(end);
  if (result->err) {
    carryOut(run, std::move(after));
    return false;
  }
  if (!run->syncChan->Wait(ticket)) return false;
  carryOutAndLoop(run, std::move(after));
  return true;
}

void WatchUseCase::poller(const std::shared_ptr<watchRun>& run) {
  // The send rule, with the run watching as its record joins the queue: a
  // pass asked for from then on follows that record.
  ResultQueue::Ticket ticket;
  std::shared_ptr<fswatch::Watcher> watcher;
  {
    common::MutexLock lock(mu);
    if (run->scheduler.stopped()) return;
    ticket = run->syncChan->Enqueue({kSyncStartWatch, "", {}});
    run->scheduler.Watching();
    watcher = run->watcher;
  }
  if (!run->syncChan->Wait(ticket)) return;
  if (common::Error err = watcher->Start(options_.pollInterval)) {
    stopRun(run, common::Errorf("ошибка запуска watcher`а: %w", err));
  }
}

void WatchUseCase::eventReader(const std::shared_ptr<watchRun>& run) {
  std::shared_ptr<fswatch::Watcher> watcher;
  {
    common::MutexLock lock(mu);
    // Not null: the step that sets it comes before the one that spawns this thread.
    watcher = run->watcher;
  }
  for (;;) {
    fswatch::Watcher::Delivery d = watcher->Next();
    switch (d.kind) {
      case fswatch::Watcher::Delivery::Kind::kClosed:
        return;
      case fswatch::Watcher::Delivery::Kind::kError:
        // Only reported: the run goes on, unlike after a failed Start in the poller.
        send(run, {kSyncError, "", d.error});
        break;
      case fswatch::Watcher::Delivery::Kind::kEvent: {
        // The last value counts the entries changed besides the named one: 5 changed entries give
        // 4, and both 1 and 0 give 0.
        const PassReason change{PassCause::kChange,
                                platform::RelativeForDisplay(d.event.path, run->root),
                                std::max<std::int64_t>(d.changedEntries, 1) - 1};
        todo work;
        {
          common::MutexLock lock(mu);
          work = decide(run, run->scheduler.Change(change));
        }
        // The pass runs on another thread, so this one goes on taking changes while the
        // configurator works.
        carryOutAndLoop(run, std::move(work));
        break;
      }
    }
  }
}

void WatchUseCase::iteration(const std::shared_ptr<watchRun>& run,
                             std::shared_ptr<passState> first) {
  for (std::shared_ptr<passState> ps = std::move(first); ps;) {
    _iteration(run, ps);
    todo work;
    {
      common::MutexLock lock(mu);
      // When nothing is owed, carryOut returns null and this thread ends; a later change begins a
      // new loop.
      work = decide(run, run->scheduler.NextPass());
    }
    ps = carryOut(run, std::move(work));
  }
}

// Unlike in firstPass, a failed pass does not stop the run: it leaves a kSyncError record with its
// output, and the loop asks for the next pass.
void WatchUseCase::_iteration(const std::shared_ptr<watchRun>& run,
                              const std::shared_ptr<passState>& ps) {
  std::optional<sync::SyncUseCase::Result> result = runPass(run, ps);
  if (!result) return;
  const std::optional<PassEnd> end = endOf(ps, *result);
  ResultQueue::Ticket ticket;
  bool counts = false;
  {
    common::MutexLock lock(mu);
    counts = run->scheduler.PassEnded().reportEnd;
    if (counts) {
      run->underWay.reset();
      ticket = run->syncChan->Enqueue(
          result->err ? SyncIterationResult{kSyncError, std::move(result->output), result->err}
                      : SyncIterationResult{kSyncEndSync, std::move(result->output), {}});
    }
  }
  if (!counts) {
    // The run was stopped since: the stop told the pass abandoned.
    tellExited(ps);
    return;
  }
  tellEnded(end);
  run->syncChan->Wait(ticket);
}

}  // namespace usecase::watch
