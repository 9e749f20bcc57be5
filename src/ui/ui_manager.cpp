#include "ui/ui_manager.h"

#include "common/format.h"

namespace ui {

namespace watch = usecase::watch;

UIManager::~UIManager() { threads_.Wait(); }

void UIManager::Run() {
  threads_.Spawn([this] { loop(); });
  uiApp.Run();
}

void UIManager::loop() {
  for (;;) {
    // Asked anew before every receive: the window hands out one queue.
    std::optional<event::Event> ev = uiApp.Listen()->Receive();
    if (!ev) return;  // only a test closes the window's queue
    if (ev->Name == event::kStopSync) {
      watchUseCase.Stop({});
    } else if (ev->Name == event::kStartSync) {
      std::shared_ptr<watch::ResultQueue> queue =
          watchUseCase.Start(ev->Params.value_or(event::SyncEventParams{}));
      threads_.Spawn([this, queue] { consume(queue); });
    }
  }
}

void UIManager::consume(std::shared_ptr<watch::ResultQueue> queue) {
  while (std::optional<watch::SyncIterationResult> record = queue->Receive()) handle(*record);
}

void UIManager::handle(const watch::SyncIterationResult& r) {
  const auto NewUILog = [this](const logs::UILogType& type, const std::string& title,
                               const std::string& message) {
    return logs::NewUILog(type, title, message, platform::LocalNow(env_));
  };
  using logs::UILogTypeError;
  using logs::UILogTypeInfo;
  if (r.Event == watch::kSyncStartSync) {
    uiApp.Apply(UIEventAddLog, NewUILog(UILogTypeInfo, "Старт итерации синхронизации", r.Log));
  } else if (r.Event == watch::kSyncEndSync) {
    uiApp.Apply(UIEventValidationStatus, extractValidationStatusFromLog(r.Log));
    uiApp.Apply(UIEventAddLog, NewUILog(UILogTypeInfo, "Завершение итерации синхронизации", r.Log));
  } else if (r.Event == watch::kSyncError) {
    uiApp.Apply(UIEventValidationStatus, extractValidationStatusFromLog(r.Log));
    uiApp.Apply(UIEventAddLog, NewUILog(UILogTypeError, "Ошибка итерации синхронизации",
                                        common::Format("%v:\n%s", r.Error, r.Log)));
  } else if (r.Event == watch::kSyncStartWatch) {
    uiApp.Apply(UIEventSyncStarted, NewUILog(UILogTypeInfo, "Синхронизация включена", r.Log));
  } else if (r.Event == watch::kSyncEndWatch) {
    uiApp.Apply(UIEventSyncStopped, NewUILog(UILogTypeInfo, "Синхронизация выключена", r.Log));
  } else if (r.Event == watch::kSyncStartWatchError) {
    uiApp.Apply(UIEventValidationStatus, extractValidationStatusFromLog(r.Error.Text()));
    uiApp.Apply(UIEventSyncStartFailed, NewUILog(UILogTypeError, "Ошибка запуска синхронизации",
                                                 common::Format("%v:\n%s", r.Error, r.Log)));
  }
}

}  // namespace ui
