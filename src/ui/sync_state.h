// The synchronisation state the status panel shows, and the text shown for
// each. The view model decides by the state; only the label and the bug
// report see the text. Plain values, safe on any thread.
#pragma once

#include <string_view>

namespace ui {

enum class SyncState {
  kWaitingSettings,  // no settings stored yet
  kStopped,          // idle
  kStarting,         // a start has been requested
  kRunning,          // the watch is running
  kStartFailed,      // the start failed
};

constexpr std::string_view StatusText(SyncState state) {
  switch (state) {
    case SyncState::kWaitingSettings:
      return "Ожидание настроек";
    case SyncState::kStopped:
      return "Синхронизация выключена";
    case SyncState::kStarting:
      return "Инициализация процесса";
    case SyncState::kRunning:
      return "Синхронизация включена";
    case SyncState::kStartFailed:
      return "Ошибка инициализации процесса";
  }
  return "";
}

}  // namespace ui
