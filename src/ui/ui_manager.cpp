/*
 * Carries the window's requests to the watch use case and its results back. loop() takes one event
 * at a time and starts or stops the watch; each new result queue gets a thread running consume(),
 * which passes its records in order to handle(), and that turns them into window updates. The GUI
 * loop stays on the thread that called Run, beside these threads.
 */
#include "ui/ui_manager.h"

#include "common/format.h"
#include "common/overloaded.h"

namespace ui {

namespace watch = usecase::watch;

// The spawned threads use this object, so they have to end before its members go; loop() ends once
// the window's queue is closed.
UIManager::~UIManager() { threads_.Wait(); }

void UIManager::Run() {
  // Spawned first, because uiApp.Run() returns only when the application quits and requests need a
  // receiver meanwhile.
  threads_.Spawn([this] { loop(); });
  uiApp.Run();
}

void UIManager::loop() {
  for (;;) {
    // Asked anew before every receive: the window hands out one queue.
    std::optional<event::Event> ev = uiApp.Listen()->Receive();
    if (!ev) return;  // only a test closes the window's queue
    std::visit(common::Overloaded{
                   [this](const event::StopSync&) { watchUseCase.Stop({}); },
                   [this](const event::StartSync& start) {
                     std::shared_ptr<watch::ResultQueue> queue = watchUseCase.Start(start.Params);
                     // A second consumer on the same queue would split its records between two
                     // threads and lose their order.
                     if (queue == consumed_) return;  // the current run's, read already
                     consumed_ = queue;
                     threads_.Spawn([this, queue] { consume(queue); });
                   },
               },
               *ev);
  }
}

void UIManager::consume(std::shared_ptr<watch::ResultQueue> queue) {
  while (std::optional<watch::SyncIterationResult> record = queue->Receive()) {
    handle(std::move(*record));
  }
}

void UIManager::handle(watch::SyncIterationResult r) {
  // The message is moved in: a pass's output may be many megabytes.
  const auto NewUILog = [this](const logs::UILogType& type, const std::string& title,
                               std::string message) {
    return logs::NewUILog(type, title, std::move(message), platform::LocalNow(env_));
  };
  using logs::UILogTypeError;
  using logs::UILogTypeInfo;
  switch (r.Event) {
    case watch::kSyncStartSync:
      uiApp.Apply(AddLog{NewUILog(UILogTypeInfo, "Старт итерации синхронизации", r.Log)});
      return;
    case watch::kSyncEndSync:
      // The status is taken from the log before the next statement moves the log away.
      uiApp.Apply(ValidationStatusChanged{extractValidationStatusFromLog(r.Log)});
      uiApp.Apply(
          AddLog{NewUILog(UILogTypeInfo, "Завершение итерации синхронизации", std::move(r.Log))});
      return;
    case watch::kSyncError:
      uiApp.Apply(ValidationStatusChanged{extractValidationStatusFromLog(r.Log)});
      uiApp.Apply(AddLog{NewUILog(UILogTypeError, "Ошибка итерации синхронизации",
                                  common::Format("%v:\n%s", r.Error, r.Log))});
      return;
    case watch::kSyncStartWatch:
      uiApp.Apply(SyncStarted{NewUILog(UILogTypeInfo, "Синхронизация включена", r.Log)});
      return;
    case watch::kSyncEndWatch:
      uiApp.Apply(SyncStopped{NewUILog(UILogTypeInfo, "Синхронизация выключена", r.Log)});
      return;
    case watch::kSyncStartWatchError:
      // The status comes from the error's text here, whereas for a failed pass it comes from the
      // log.
      uiApp.Apply(ValidationStatusChanged{extractValidationStatusFromLog(r.Error.Text())});
      uiApp.Apply(SyncStartFailed{NewUILog(UILogTypeError, "Ошибка запуска синхронизации",
                                           common::Format("%v:\n%s", r.Error, r.Log))});
      return;
  }
}

}  // namespace ui
