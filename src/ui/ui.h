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

// The kind of an update of the window. 0 to 2 come from the window's own
// controls; 3 to 7 from the result consumers.
enum UIEvent : int {
  UIEventApplyConfig = 0,       // payload: config::SyncConfiguration
  UIEventStartSync = 1,         // no payload
  UIEventStopSync = 2,          // no payload
  UIEventSyncStarted = 3,       // payload: logs::UILog
  UIEventSyncStopped = 4,       // payload: logs::UILog
  UIEventSyncStartFailed = 5,   // payload: logs::UILog
  UIEventAddLog = 6,            // payload: logs::UILog
  UIEventValidationStatus = 7,  // payload: ValidationStatus
};

using UIPayload =
    std::variant<std::monostate, config::SyncConfiguration, logs::UILog, ValidationStatus>;

// The window's request queue: unbuffered, never closed by the window.
using EventQueue = common::Channel<event::Event>;

class UI {
 public:
  virtual ~UI() = default;
  // Applies one update; callable from any thread, never waits for the
  // window's event thread.
  virtual void Apply(UIEvent event, UIPayload payload) = 0;
  // The window's request queue; the same one at every call.
  virtual std::shared_ptr<EventQueue> Listen() = 0;
  // Shows the window and runs the GUI loop on the calling thread until the
  // application quits.
  virtual void Run() = 0;
};

}  // namespace ui
