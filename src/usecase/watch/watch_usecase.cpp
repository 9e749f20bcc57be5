#include "usecase/watch/watch_usecase.h"

#include <algorithm>

#include "platform/paths.h"

namespace usecase::watch {

struct WatchUseCase::watchRun {
  explicit watchRun(event::SyncEventParams p)
      : params(std::move(p)), syncChan(std::make_shared<ResultQueue>()) {}

  const event::SyncEventParams params;
  const std::shared_ptr<ResultQueue> syncChan;
  std::shared_ptr<fswatch::Watcher> watcher;  // guarded by mu
  bool processing = false;                    // guarded by mu
  bool needReApply = false;                   // guarded by mu
  bool stopped = false;                       // guarded by mu; never cleared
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
  {
    std::lock_guard lock(mu);
    // A run is stopped once; a later failure of a stopped run is not reported.
    if (run->stopped) return;
    run->stopped = true;
    if (current_ == run) current_.reset();
    passesChanged_.notify_all();
    last = run->syncChan->Enqueue(err ? SyncIterationResult{kSyncStartWatchError, "", err}
                                      : SyncIterationResult{kSyncEndWatch, "", {}});
    watcher = run->watcher;
  }
  // Records that joined before the mark go first; nothing can join after it.
  run->syncChan->Wait(last);
  run->syncChan->Close();
  if (watcher) watcher->Close();
}

bool WatchUseCase::pass(const std::shared_ptr<watchRun>& run, sync::SyncUseCase::Result& result) {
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
  result = sync_.Exec(run->params, control);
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

  if (stopped(run)) return;
  if (common::Error err = deps_.Check(path)) return stopRun(run, err);

  if (stopped(run)) return;
  if (!send(run, {kSyncStartSync, "", {}})) return;

  sync::SyncUseCase::Result first;
  if (!pass(run, first)) return;

  if (stopped(run)) return;
  if (first.err) {
    return stopRun(run, common::Errorf("не удалось выполнить синхронизацию: %w:\n%s", first.err,
                                       first.output));
  }

  if (stopped(run)) return;
  if (!send(run, {kSyncEndSync, first.output, {}})) return;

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
  if (!send(run, {kSyncStartWatch, "", {}})) return;
  std::shared_ptr<fswatch::Watcher> watcher;
  {
    std::lock_guard lock(mu);
    watcher = run->watcher;
  }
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
        std::lock_guard lock(mu);
        if (run->stopped) break;
        if (run->processing) {
          run->needReApply = true;
        } else {
          run->processing = true;
          threads_.Spawn([this, run] { iteration(run); });
        }
        break;
      }
    }
  }
}

void WatchUseCase::iteration(const std::shared_ptr<watchRun>& run) {
  for (;;) {
    _iteration(run);
    std::lock_guard lock(mu);
    if (run->stopped || !run->needReApply) {
      run->processing = false;
      return;
    }
    run->needReApply = false;
  }
}

void WatchUseCase::_iteration(const std::shared_ptr<watchRun>& run) {
  if (!send(run, {kSyncStartSync, "", {}})) return;
  sync::SyncUseCase::Result r;
  if (!pass(run, r)) return;
  if (r.err) {
    send(run, {kSyncError, r.output, r.err});
  } else {
    send(run, {kSyncEndSync, r.output, {}});
  }
}

}  // namespace usecase::watch
