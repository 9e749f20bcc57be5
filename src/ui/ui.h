// The window as the UI manager sees it: updates applied from any thread, the
// queue of the window's requests, and the GUI loop.
#pragma once

#include <memory>
#include <variant>

#include "common/channel.h"
#include "config/sync_configuration.h"
#include "event/event.h"
#include "logs/ui_log.h"
#include "ui/validation_status.h"

namespace ui {

// The updates of the window, each with the one payload it needs. The first
// three come from the window's own controls; the rest from the result
// consumers.
struct ApplyConfig {  // store these settings
  config::SyncConfiguration Config;
};
struct StartSync {};  // start synchronisation
struct StopSync {};   // stop synchronisation
struct SyncStarted {  // watching has begun
  logs::UILog Log;
};
struct SyncStopped {  // the run ended on request
  logs::UILog Log;
};
struct SyncStartFailed {  // the run failed and has ended
  logs::UILog Log;
};
struct AddLog {  // add this entry to the log
  logs::UILog Log;
};
struct ValidationStatusChanged {  // show this validation status
  ValidationStatus Status;
};

using UIUpdate = std::variant<ApplyConfig, StartSync, StopSync, SyncStarted, SyncStopped,
                              SyncStartFailed, AddLog, ValidationStatusChanged>;

// The window's request queue: unbuffered, never closed by the window.
using EventQueue = common::Channel<event::Event>;

class UI {
 public:
  virtual ~UI() = default;
  // Applies one update; callable from any thread, never waits for the
  // window's event thread.
  virtual void Apply(UIUpdate update) = 0;
  // The window's request queue; the same one at every call.
  virtual std::shared_ptr<EventQueue> Listen() = 0;
  // Shows the window and runs the GUI loop on the calling thread until the
  // application quits.
  virtual void Run() = 0;
};

}  // namespace ui
