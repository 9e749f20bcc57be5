// The UI manager between a window and a watch loop, with its loop on a
// thread of its own (the tool runs it beside the GUI loop). Ends in the order
// that leaves nothing calling into what goes next.
#pragma once

#include <thread>

#include "platform/env.h"
#include "ui/ui.h"
#include "ui/ui_manager.h"
#include "usecase/watch/watch_usecase.h"

namespace testutil {

class ManagerLoop {
 public:
  // `window`'s request queue must exist (UIApp::init made it). `env`'s clock
  // stamps the log entries of the records.
  ManagerLoop(usecase::watch::WatchUseCase& watch, ui::UI& window, platform::Env& env);
  // Closes the window's request queue, which ends the manager loop and any
  // handler's send; stops the watch run, which closes its queue and ends its
  // consumers; then waits for them. The window and the watch loop are
  // untouched afterwards.
  ~ManagerLoop();
  ManagerLoop(const ManagerLoop&) = delete;
  ManagerLoop& operator=(const ManagerLoop&) = delete;

 private:
  usecase::watch::WatchUseCase& watch_;
  ui::UI& window_;
  ui::UIManager manager_;
  std::thread loop_;
};

}  // namespace testutil
