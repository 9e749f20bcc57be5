// WatchUseCase turns a start request into a watch run: check the package, run
// a first pass, then watch the package's sources and run a pass on every
// change, folding changes that arrive during a pass into one more pass. Every
// stage is reported as a record on the run's result queue.
//
// When a pass begins is decided by the run's PassScheduler
// (pass_scheduler.h), which holds the run's state and returns what to do;
// this class feeds it the inputs (a change delivered, ApplyNow, SetPaused, a
// pass's end, the stop) and carries out what it returns. Besides the records,
// the PassListeners hear why each pass ran, its output while it runs, and how
// long it took and how it ended (pass_report.h).
//
// Threads: Start and Stop come from one caller (the manager thread); ApplyNow
// and SetPaused from any thread. Each run has a start-sequence thread, an
// event-reader thread, a poller thread and at most one pass-loop thread at a
// time, all in one thread group.
//
// The locking contract, in one place (what Clang can check of it is
// annotated below, common/annotated_mutex.h): `mu` guards the current run, every
// run's scheduler, watcher and pass under way, the pass and pause counters,
// the configurators running, and the joining of records into a run's queue.
// A scheduler is asked only under `mu`, and in the same hold the use case
// stamps what it decided (a pass's id and start, the pause's sequence
// number, a record joining the queue); what that takes is carried out after
// releasing it. `mu` is never held while a child runs, paths are listed, a
// listener is called or a thread waits on a queue.
//
// A run's last record ("sync-end-watch" or "sync-start-watch-error") is always
// its last; no record of a stopped run is delivered after it, and no sender is
// left waiting once the queue is closed. A pass's record joins the queue
// before its listeners hear of its end, so whatever the listeners show, the
// log has too.
//
// Two configurators never apply at once: a stopped run's pass may still be
// running when the next run starts, and the new run's pass waits for it to
// end. One still running after Options::previousPassLimit has its whole
// process tree ended; a stopped run's outcome is dropped either way.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/annotated_mutex.h"
#include "common/channel.h"
#include "common/error.h"
#include "common/thread_group.h"
#include "event/event.h"
#include "fswatch/watcher.h"
#include "platform/env.h"
#include "usecase/deps/deps_usecase.h"
#include "usecase/lock/package_lock.h"
#include "usecase/sync/sync_usecase.h"
#include "usecase/watch/pass_report.h"
#include "usecase/watch/pass_scheduler.h"
#include "usecase/watch/sync_iteration_event_type.h"

namespace usecase::watch {

struct SyncIterationResult {
  SyncIterationEventType Event;
  std::string Log;
  common::Error Error;
};

using ResultQueue = common::Channel<SyncIterationResult>;

// The names watched under the package directory, in order.
inline constexpr const char* kWatchedNames[] = {"src", "overrides", "package.json", "meta.json"};
inline constexpr std::chrono::milliseconds kPollInterval{500};
inline constexpr std::chrono::milliseconds kPreviousPassLimit{10000};

class WatchUseCase {
 public:
  struct Options {
    std::chrono::milliseconds pollInterval = kPollInterval;
    // How long a pass waits for a stopped run's pass to end before it ends
    // that pass's whole process tree: two configurators never apply at once.
    std::chrono::milliseconds previousPassLimit = kPreviousPassLimit;
    // What the package's lock names as its holder (usecase/lock).
    std::string lockHolder = lock::kHolderWindow;
  };

  // `env` (the working directory, the package's entries, the watcher's
  // listing) must outlive the use case.
  WatchUseCase(sync::SyncUseCase& sync, deps::DepsUseCase& deps, platform::Env& env);
  WatchUseCase(sync::SyncUseCase& sync, deps::DepsUseCase& deps, platform::Env& env,
               Options options);
  // Stops the current run and waits for every thread of every run to end.
  // The tool itself never gets here: it leaves with std::_Exit.
  ~WatchUseCase();

  WatchUseCase(const WatchUseCase&) = delete;
  WatchUseCase& operator=(const WatchUseCase&) = delete;

  // The current run's result queue; a new run with `params` when none is
  // current (then `params` are ignored).
  std::shared_ptr<ResultQueue> Start(const event::SyncEventParams& params);

  // Stops the current run, if any, with `err` ("sync-start-watch-error") or
  // without ("sync-end-watch"). Returns once the consumer has taken the last
  // record and the watcher has stopped polling.
  void Stop(const common::Error& err);

  // One more who hears of the passes, after those added before it; added
  // before the first Start, outlives the use case. None: nobody.
  void AddPassListener(PassListener* listener);

  // A pass of the current run, once it watches: at once when none is
  // running, else exactly one more after the running one, as for a change.
  // While paused it runs all the same, and the changes held back are taken as
  // applied by it. Nothing without a watching run.
  void ApplyNow();
  // Pauses or resumes the current run (nothing without one; a new run starts
  // unpaused). While paused, changes start no pass and are counted; a pass
  // already running ends as usual, and one owed for a change it saw is held
  // back with the changes. Resuming starts one pass ("after the pause") when
  // a change was held back, none otherwise.
  void SetPaused(bool paused);

 private:
  struct watchRun;
  struct passState;
  struct todo;

  void startSequence(const std::shared_ptr<watchRun>& run);
  void poller(const std::shared_ptr<watchRun>& run);
  void eventReader(const std::shared_ptr<watchRun>& run);
  // The start sequence's first pass and its record; false when the run
  // ended (or was stopped) with it.
  bool firstPass(const std::shared_ptr<watchRun>& run);
  // The pass loop: `first`, then every pass owed, one at a time.
  void iteration(const std::shared_ptr<watchRun>& run, std::shared_ptr<passState> first);
  // One pass of the loop, with its record.
  void _iteration(const std::shared_ptr<watchRun>& run, const std::shared_ptr<passState>& ps);

  // "sync-start-sync", then the configurator once no other run's is running.
  // None when the run was stopped before the configurator began: the stop
  // told the pass abandoned, and this tells that it has exited.
  std::optional<sync::SyncUseCase::Result> runPass(const std::shared_ptr<watchRun>& run,
                                                   const std::shared_ptr<passState>& ps);
  // A stopped run's configurator is still running.
  bool otherRunConfiguring(const watchRun* run) const KV_REQUIRES(mu);
  // Waits until no other run's configurator is running (ending those still
  // running after the limit), then counts `control` as running. False when
  // `run` was stopped meanwhile.
  bool takeConfiguratorTurn(const std::shared_ptr<watchRun>& run,
                            const std::shared_ptr<platform::ProcessControl>& control)
      KV_EXCLUDES(mu);
  // Asks the run's scheduler (under mu) and stamps what it decided.
  todo decide(const std::shared_ptr<watchRun>& run, const PassActions& actions,
              const common::Error& err = {}) KV_REQUIRES(mu);
  // Carries out what was decided, without mu: the pause told, the abandoned
  // pass told, the run ended, the begun pass told. Returns the begun pass.
  std::shared_ptr<passState> carryOut(const std::shared_ptr<watchRun>& run, todo work)
      KV_EXCLUDES(mu);
  // Carries out and runs a begun pass on a new pass loop.
  void carryOutAndLoop(const std::shared_ptr<watchRun>& run, todo work) KV_EXCLUDES(mu);
  // The ended pass as the listeners will hear of it (none without one), and
  // telling them.
  std::optional<PassEnd> endOf(const std::shared_ptr<passState>& ps,
                               const sync::SyncUseCase::Result& result) const;
  void tellEnded(const std::optional<PassEnd>& end);
  void tellExited(const std::shared_ptr<passState>& ps);

  // The send rule: false when the record was dropped (stopped run or closed
  // queue).
  bool send(const std::shared_ptr<watchRun>& run, SyncIterationResult record) KV_EXCLUDES(mu);
  void stopRun(const std::shared_ptr<watchRun>& run, const common::Error& err) KV_EXCLUDES(mu);
  bool stopped(const std::shared_ptr<watchRun>& run) KV_EXCLUDES(mu);

  sync::SyncUseCase& sync_;
  deps::DepsUseCase& deps_;
  platform::Env& env_;
  Options options_;
  common::Mutex mu;
  std::shared_ptr<watchRun> current_ KV_GUARDED_BY(mu);
  // Written before the first Start only, so read without the lock.
  std::vector<PassListener*> listeners_;
  std::uint64_t lastPassId_ KV_GUARDED_BY(mu) = 0;
  std::uint64_t pauseSeq_ KV_GUARDED_BY(mu) = 0;
  // The configurators running now, of the current run and of stopped ones,
  // and the signal that one of them ended or a run was stopped.
  struct runningConfigurator {
    const watchRun* run;
    std::shared_ptr<platform::ProcessControl> control;
  };
  std::vector<runningConfigurator> configurators_ KV_GUARDED_BY(mu);
  // The package locks this use case's runs hold, by package directory.
  std::map<std::string, std::weak_ptr<platform::FileLock>> packageLocks_ KV_GUARDED_BY(mu);
  std::condition_variable_any configuratorsChanged_;

  // Every thread of every run; the destructor waits for them.
  common::ThreadGroup threads_;
};

}  // namespace usecase::watch
