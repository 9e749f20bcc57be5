// UIManager carries the window's start and stop requests to the watch use
// case, and turns every record of a run into updates of the window: one
// result consumer thread per start request reads the run's queue until it is
// closed.
//
// Threads: Run keeps the calling (main) thread for the GUI loop and starts the
// manager loop on a thread of its own, which handles one request at a time.
// The manager holds no state between requests and needs no lock. A consumer
// ends when its queue is closed, and the manager keeps nothing of its thread.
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
  void consume(std::shared_ptr<usecase::watch::ResultQueue> queue);

  usecase::watch::WatchUseCase& watchUseCase;
  UI& uiApp;
  platform::Env& env_;

  common::ThreadGroup threads_;
};

}  // namespace ui
