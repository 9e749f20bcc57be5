// UIManager carries the window's start and stop requests to the watch use
// case, and turns every record of a run into updates of the window: one
// result consumer thread per run reads the run's queue until it is closed.
// A start request while a run is current gets that run's queue back, which
// its consumer reads already; no second consumer joins it, since one would
// take every other record and apply it out of turn (an older pass's
// validation status over a newer one's, say).
//
// Threads: Run keeps the calling (main) thread for the GUI loop and starts the
// manager loop on a thread of its own, which handles one request at a time.
// The manager keeps only the queue it started the latest consumer for, used
// by the manager loop alone, so it needs no lock. A consumer ends when its
// queue is closed, and the manager keeps nothing of its thread.
#pragma once

#include <memory>

#include "common/thread_group.h"
#include "platform/env.h"
#include "ui/ui.h"
#include "usecase/watch/watch_usecase.h"

namespace ui {

class UIManager {
 public:
  // `env`'s clock stamps the log entries of the records.
  UIManager(usecase::watch::WatchUseCase& watchUseCase, UI& uiApp, platform::Env& env)
      : watchUseCase(watchUseCase), uiApp(uiApp), env_(env) {}
  // Waits for the manager loop (it ends when the window's queue is closed)
  // and the consumers (they end when their queues are closed). The tool
  // itself leaves with std::_Exit and never gets here.
  ~UIManager();

  UIManager(const UIManager&) = delete;
  UIManager& operator=(const UIManager&) = delete;

  // Starts the manager loop, then runs the window on the calling thread and
  // returns when it returns.
  void Run();

  // The manager loop alone (Run starts it on its own thread).
  void loop();

  // Turns one record into its updates of the window.
  void handle(usecase::watch::SyncIterationResult record);

 private:
  // Tests look at the consumers it runs.
  friend class UIManagerTestAccess;

  void consume(std::shared_ptr<usecase::watch::ResultQueue> queue);

  usecase::watch::WatchUseCase& watchUseCase;
  UI& uiApp;
  platform::Env& env_;

  // The queue the latest consumer reads; the manager loop's alone.
  std::shared_ptr<usecase::watch::ResultQueue> consumed_;
  common::ThreadGroup threads_;
};

}  // namespace ui
