// WatchUseCase turns a start request into a watch run: check the package, run
// a first pass, then watch the package's sources and run a pass on every
// change, folding changes that arrive during a pass into one more pass. Every
// stage is reported as a record on the run's result queue.
//
// Threads: Start and Stop come from one caller (the manager thread). Each run
// has a start-sequence thread, an event-reader thread, a poller thread and at
// most one pass-loop thread at a time, all in one thread group. The use case's
// own `mu` guards the current run and every run's flags, watcher and the
// joining of records into its queue; it is never held while a child runs,
// paths are listed or a thread waits on a queue.
//
// A run's last record ("sync-end-watch" or "sync-start-watch-error") is always
// its last; no record of a stopped run is delivered after it, and no sender is
// left waiting once the queue is closed.
//
// Besides the records, the PassListeners hear why each pass ran, its output
// while it runs, and how long it took and how it ended (pass_report.h).
// ApplyNow and SetPaused act on the current run: a pass on request, and a
// pause in which changes start no pass but are counted, to be applied by one
// pass when it ends.
//
// Two configurators never apply at once: a stopped run's pass may still be
// running when the next run starts, and the new run's pass waits for it to
// end. One still running after Options::previousPassLimit has its whole
// process tree ended; a stopped run's outcome is dropped either way.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/channel.h"
#include "common/error.h"
#include "common/thread_group.h"
#include "event/event.h"
#include "fswatch/watcher.h"
#include "platform/env.h"
#include "usecase/deps/deps_usecase.h"
#include "usecase/sync/sync_usecase.h"
#include "usecase/watch/pass_report.h"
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

  void startSequence(const std::shared_ptr<watchRun>& run);
  void poller(const std::shared_ptr<watchRun>& run);
  void eventReader(const std::shared_ptr<watchRun>& run);
  void iteration(const std::shared_ptr<watchRun>& run, PassReason reason);
  void _iteration(const std::shared_ptr<watchRun>& run, const PassReason& reason);

  // A pass of `run` begins for `reason`: told to the listener; null when the
  // run was stopped.
  std::shared_ptr<passState> beginPass(const std::shared_ptr<watchRun>& run, PassReason reason);
  // Runs one pass of `run` once no other run's pass is running (ending those
  // still running after the limit); false, without running, when `run` was
  // stopped meanwhile.
  bool pass(const std::shared_ptr<watchRun>& run, const std::shared_ptr<passState>& ps,
            sync::SyncUseCase::Result& result);
  // The pass has ended with `result`: told to the listener unless its run was
  // stopped first (then the stop told it).
  void endPass(const std::shared_ptr<watchRun>& run, const std::shared_ptr<passState>& ps,
               const sync::SyncUseCase::Result& result);
  // Starts the pass loop for `reason` or, while a pass runs, owes one more.
  // Under mu.
  void startOrOwe(const std::shared_ptr<watchRun>& run, const PassReason& reason, bool replace);

  // The send rule: false when the record was dropped (stopped run or closed
  // queue).
  bool send(const std::shared_ptr<watchRun>& run, SyncIterationResult record);
  void stopRun(const std::shared_ptr<watchRun>& run, const common::Error& err);
  bool stopped(const std::shared_ptr<watchRun>& run);

  sync::SyncUseCase& sync_;
  deps::DepsUseCase& deps_;
  platform::Env& env_;
  Options options_;
  std::mutex mu;
  std::shared_ptr<watchRun> current_;
  // Written before the first Start only, so read without the lock.
  std::vector<PassListener*> listeners_;
  std::uint64_t lastPassId_ = 0;  // guarded by mu
  std::uint64_t pauseSeq_ = 0;    // guarded by mu
  // The passes running now, of the current run and of stopped ones, and
  // the signal that one of them ended or a run was stopped.
  struct runningPass {
    const watchRun* run;
    std::shared_ptr<platform::ProcessControl> control;
  };
  std::vector<runningPass> passes_;  // guarded by mu
  std::condition_variable passesChanged_;

  // Every thread of every run; the destructor waits for them.
  common::ThreadGroup threads_;
};

}  // namespace usecase::watch
