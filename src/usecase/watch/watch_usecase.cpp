#include "usecase/watch/watch_usecase.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "platform/paths.h"

namespace usecase::watch {

// One pass as the listeners hear of it.
struct WatchUseCase::passState {
  PassStart start;
  bool ended = false;                  // guarded by mu: its end (or abandonment) was told
  std::atomic<bool> abandoned{false};  // its output is no longer shown
};

struct WatchUseCase::watchRun {
  explicit watchRun(event::SyncEventParams p)
      : params(std::move(p)), syncChan(std::make_shared<ResultQueue>()) {}

  const event::SyncEventParams params;
  const std::shared_ptr<ResultQueue> syncChan;
  // The package directory, absolute; set by the start sequence before the
  // event reader starts.
  std::string root;
  std::shared_ptr<fswatch::Watcher> watcher;  // guarded by mu
  bool processing = false;                    // guarded by mu
  bool needReApply = false;                   // guarded by mu
  PassReason owed;                            // guarded by mu; why, when needReApply
  bool stopped = false;                       // guarded by mu; never cleared
  bool watching = false;                      // guarded by mu: "sync-start-watch" was taken
  bool paused = false;                        // guarded by mu
  // guarded by mu: the changes seen while paused, the first one's path in
  // `held`.
  std::int64_t heldChanges = 0;
  PassReason held;
  std::shared_ptr<passState> running;  // guarded by mu; the pass under way
};

WatchUseCase::WatchUseCase(sync::SyncUseCase& sync, deps::DepsUseCase& deps, platform::Env& env)
    : WatchUseCase(sync, deps, env, Options{}) {}

WatchUseCase::WatchUseCase(sync::SyncUseCase& sync, deps::DepsUseCase& deps, platform::Env& env,
                           Options options)
    : sync_(sync), deps_(deps), env_(env), options_(options) {}

WatchUseCase::~WatchUseCase() {
  Stop({});
  threads_.Wait();
}

std::shared_ptr<ResultQueue> WatchUseCase::Start(const event::SyncEventParams& params) {
  std::lock_guard lock(mu);
  if (current_) return current_->syncChan;
  auto run = std::make_shared<watchRun>(params);
  current_ = run;
  threads_.Spawn([this, run] { startSequence(run); });
  return run->syncChan;
}

void WatchUseCase::AddPassListener(PassListener* listener) {
  if (listener) listeners_.push_back(listener);
}

void WatchUseCase::startOrOwe(const std::shared_ptr<watchRun>& run, const PassReason& reason,
                              bool replace) {
  if (!run->processing) {
    run->processing = true;
    threads_.Spawn([this, run, reason] { iteration(run, reason); });
    return;
  }
  if (!run->needReApply) {
    run->needReApply = true;
    run->owed = reason;
  } else if (replace) {
    run->owed = reason;
  } else if (run->owed.cause != PassCause::kManual) {
    run->owed.further += 1 + reason.further;
  }
}

void WatchUseCase::ApplyNow() {
  std::uint64_t seq = 0;
  bool paused = false;
  {
    std::lock_guard lock(mu);
    const std::shared_ptr<watchRun> run = current_;
    if (!run || run->stopped || !run->watching) return;
    // The pass applies the whole package: nothing is held back after it.
    if (run->paused && run->heldChanges > 0) {
      run->heldChanges = 0;
      run->held = {};
      seq = ++pauseSeq_;
      paused = true;
    }
    startOrOwe(run, {PassCause::kManual, "", 0}, /*replace=*/true);
  }
  if (seq != 0) {
    for (PassListener* l : listeners_) l->PauseChanged(seq, paused, 0);
  }
}

void WatchUseCase::SetPaused(bool paused) {
  std::uint64_t seq = 0;
  std::int64_t held = 0;
  {
    std::lock_guard lock(mu);
    const std::shared_ptr<watchRun> run = current_;
    if (!run || run->stopped || run->paused == paused) return;
    run->paused = paused;
    if (paused) {
      // A pass owed for changes waits with them; one asked for runs.
      if (run->needReApply && run->owed.cause != PassCause::kManual) {
        run->needReApply = false;
        run->heldChanges = 1 + run->owed.further;
        run->held = {PassCause::kAfterPause, run->owed.firstPath, 0};
      }
      held = run->heldChanges;
    } else if (run->heldChanges > 0) {
      PassReason reason = run->held;
      reason.cause = PassCause::kAfterPause;
      reason.further = run->heldChanges - 1;
      run->heldChanges = 0;
      run->held = {};
      startOrOwe(run, reason, /*replace=*/false);
    }
    seq = ++pauseSeq_;
  }
  for (PassListener* l : listeners_) l->PauseChanged(seq, paused, held);
}

void WatchUseCase::Stop(const common::Error& err) {
  std::shared_ptr<watchRun> run;
  {
    std::lock_guard lock(mu);
    run = current_;
  }
  if (run) stopRun(run, err);
}

bool WatchUseCase::stopped(const std::shared_ptr<watchRun>& run) {
  std::lock_guard lock(mu);
  return run->stopped;
}

bool WatchUseCase::send(const std::shared_ptr<watchRun>& run, SyncIterationResult record) {
  ResultQueue::Ticket ticket;
  {
    std::lock_guard lock(mu);
    if (run->stopped) return false;
    ticket = run->syncChan->Enqueue(std::move(record));
  }
  return run->syncChan->Wait(ticket);
}

void WatchUseCase::stopRun(const std::shared_ptr<watchRun>& run, const common::Error& err) {
  ResultQueue::Ticket last;
  std::shared_ptr<fswatch::Watcher> watcher;
  std::shared_ptr<passState> abandoned;
  std::uint64_t unpaused = 0;
  {
    std::lock_guard lock(mu);
    // A run is stopped once; a later failure of a stopped run is not reported.
    if (run->stopped) return;
    run->stopped = true;
    // Its pause ends with it; a later one of its calls is older than this.
    if (run->paused) unpaused = ++pauseSeq_;
    if (run->running && !run->running->ended) {
      abandoned = run->running;
      abandoned->ended = true;
      abandoned->abandoned = true;
    }
    run->running.reset();
    if (current_ == run) current_.reset();
    passesChanged_.notify_all();
    last = run->syncChan->Enqueue(err ? SyncIterationResult{kSyncStartWatchError, "", err}
                                      : SyncIterationResult{kSyncEndWatch, "", {}});
    watcher = run->watcher;
  }
  if (unpaused != 0) {
    for (PassListener* l : listeners_) l->PauseChanged(unpaused, false, 0);
  }
  if (abandoned && !listeners_.empty()) {
    PassEnd end;
    end.start = abandoned->start;
    end.outcome = PassOutcome::kAbandoned;
    end.duration = std::chrono::steady_clock::now() - abandoned->start.startedSteady;
    for (PassListener* l : listeners_) l->PassEnded(end);
  }
  // Records that joined before the mark go first; nothing can join after it.
  run->syncChan->Wait(last);
  run->syncChan->Close();
  if (watcher) watcher->Close();
}

std::shared_ptr<WatchUseCase::passState> WatchUseCase::beginPass(
    const std::shared_ptr<watchRun>& run, PassReason reason) {
  auto ps = std::make_shared<passState>();
  ps->start.reason = std::move(reason);
  ps->start.startedAt = env_.Now();
  ps->start.startedSteady = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(mu);
    if (run->stopped) return nullptr;
    ps->start.id = ++lastPassId_;
    run->running = ps;
  }
  for (PassListener* l : listeners_) l->PassStarted(ps->start);
  return ps;
}

void WatchUseCase::endPass(const std::shared_ptr<watchRun>& run,
                           const std::shared_ptr<passState>& ps,
                           const sync::SyncUseCase::Result& result) {
  const auto duration = std::chrono::steady_clock::now() - ps->start.startedSteady;
  {
    std::lock_guard lock(mu);
    if (ps->ended) return;
    ps->ended = true;
    if (run->running == ps) run->running.reset();
  }
  ps->abandoned = true;  // no more output is shown
  if (listeners_.empty()) return;
  PassEnd end;
  end.start = ps->start;
  end.outcome = result.err ? PassOutcome::kFailed : PassOutcome::kDone;
  end.duration = duration;
  end.output = result.output;
  end.err = result.err;
  end.findings = result.findings;
  end.findingsLeftOut = result.findingsLeftOut;
  for (PassListener* l : listeners_) l->PassEnded(end);
}

bool WatchUseCase::pass(const std::shared_ptr<watchRun>& run, const std::shared_ptr<passState>& ps,
                        sync::SyncUseCase::Result& result) {
  auto control = std::make_shared<platform::ProcessControl>();
  {
    std::unique_lock lock(mu);
    const auto others = [&] {
      return std::any_of(passes_.begin(), passes_.end(),
                         [&](const runningPass& p) { return p.run != run.get(); });
    };
    const auto limit = std::chrono::steady_clock::now() + options_.previousPassLimit;
    passesChanged_.wait_until(lock, limit, [&] { return run->stopped || !others(); });
    if (!run->stopped && others()) {
      // Whatever is still running belongs to a stopped run: its outcome is
      // dropped, so end it rather than apply over it or wait on.
      for (const runningPass& p : passes_) {
        if (p.run != run.get()) p.control->Kill();
      }
      passesChanged_.wait(lock, [&] { return run->stopped || !others(); });
    }
    if (run->stopped) return false;
    passes_.push_back({run.get(), control});
  }
  sync::LiveOutput::Sink live;
  if (!listeners_.empty()) {
    live = [this, ps](std::string_view done, std::string_view partial) {
      if (ps->abandoned) return;
      for (PassListener* l : listeners_) l->PassOutput(ps->start.id, done, partial);
    };
  }
  result = sync_.Exec(run->params, control, std::move(live));
  std::lock_guard lock(mu);
  std::erase_if(passes_, [&](const runningPass& p) { return p.control == control; });
  passesChanged_.notify_all();
  return true;
}

void WatchUseCase::startSequence(const std::shared_ptr<watchRun>& run) {
  if (stopped(run)) return;
  auto [cwd, cwdErr] = env_.WorkingDirectory();
  if (cwdErr) return stopRun(run, cwdErr);
  const std::string path = platform::MakeAbsolute(run->params.Path, cwd);
  run->root = path;

  if (stopped(run)) return;
  if (common::Error err = deps_.Check(path)) return stopRun(run, err);

  if (stopped(run)) return;
  const std::shared_ptr<passState> firstPass = beginPass(run, {PassCause::kFirst, "", 0});
  if (!firstPass) return;
  if (!send(run, {kSyncStartSync, "", {}})) return;

  sync::SyncUseCase::Result first;
  if (!pass(run, firstPass, first)) return;
  endPass(run, firstPass, first);

  if (stopped(run)) return;
  if (first.err) {
    return stopRun(run, common::Errorf("не удалось выполнить синхронизацию: %w:\n%s", first.err,
                                       first.output));
  }

  if (stopped(run)) return;
  if (!send(run, {kSyncEndSync, std::move(first.output), {}})) return;

  auto watcher = std::make_shared<fswatch::Watcher>(env_);
  watcher->SetMaxEvents(1);
  watcher->IgnoreHiddenFiles(true);
  {
    std::lock_guard lock(mu);
    if (run->stopped) return;
    run->watcher = watcher;
  }

  if (stopped(run)) return;
  threads_.Spawn([this, run] { eventReader(run); });

  for (const char* name : kWatchedNames) {
    if (stopped(run)) return;
    const std::string joined = platform::JoinPath({path, name});
    if (env_.Exists(joined).Is(platform::ErrNotExist())) continue;
    if (common::Error err = watcher->AddRecursive(joined)) {
      return stopRun(
          run, common::Errorf("не удалось добавить директорию %s под наблюдение watcher`а: %w",
                              joined, err));
    }
  }

  if (stopped(run)) return;
  threads_.Spawn([this, run] { poller(run); });
}

void WatchUseCase::poller(const std::shared_ptr<watchRun>& run) {
  // The send rule, with the run marked watching as its record joins the
  // queue: a pass asked for from then on follows that record.
  ResultQueue::Ticket ticket;
  std::shared_ptr<fswatch::Watcher> watcher;
  {
    std::lock_guard lock(mu);
    if (run->stopped) return;
    ticket = run->syncChan->Enqueue({kSyncStartWatch, "", {}});
    run->watching = true;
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
    std::lock_guard lock(mu);
    watcher = run->watcher;
  }
  for (;;) {
    fswatch::Watcher::Delivery d = watcher->Next();
    switch (d.kind) {
      case fswatch::Watcher::Delivery::Kind::kClosed:
        return;
      case fswatch::Watcher::Delivery::Kind::kError:
        send(run, {kSyncError, "", d.error});
        break;
      case fswatch::Watcher::Delivery::Kind::kEvent: {
        const PassReason change{PassCause::kChange,
                                platform::RelativeForDisplay(d.event.path, run->root), 0};
        std::uint64_t seq = 0;
        std::int64_t held = 0;
        {
          std::lock_guard lock(mu);
          if (run->stopped) break;
          if (run->paused) {
            if (run->heldChanges++ == 0) run->held = change;
            held = run->heldChanges;
            seq = ++pauseSeq_;
          } else {
            startOrOwe(run, change, /*replace=*/false);
          }
        }
        if (seq != 0) {
          for (PassListener* l : listeners_) l->PauseChanged(seq, true, held);
        }
        break;
      }
    }
  }
}

void WatchUseCase::iteration(const std::shared_ptr<watchRun>& run, PassReason reason) {
  for (;;) {
    _iteration(run, reason);
    std::lock_guard lock(mu);
    if (run->stopped || !run->needReApply) {
      run->processing = false;
      return;
    }
    run->needReApply = false;
    reason = std::exchange(run->owed, {});
  }
}

void WatchUseCase::_iteration(const std::shared_ptr<watchRun>& run, const PassReason& reason) {
  const std::shared_ptr<passState> ps = beginPass(run, reason);
  if (!ps) return;
  if (!send(run, {kSyncStartSync, "", {}})) return;
  sync::SyncUseCase::Result r;
  if (!pass(run, ps, r)) return;
  endPass(run, ps, r);
  if (r.err) {
    send(run, {kSyncError, std::move(r.output), r.err});
  } else {
    send(run, {kSyncEndSync, std::move(r.output), {}});
  }
}

}  // namespace usecase::watch
