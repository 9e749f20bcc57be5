// The values the window's buttons and its status row are drawn from: plain
// values, compared whole, so a widget updates only when one changed.
#pragma once

#include <string>

#include "ui/sync_state.h"

namespace ui {

struct ButtonState {
  std::string text;
  bool visible = true;
  bool enabled = true;

  friend bool operator==(const ButtonState&, const ButtonState&) = default;
};

// The status label with the "Включить" and "Выключить" buttons: one value,
// so a widget never sees the label of one state with the buttons of another.
struct StatusView {
  SyncState state = SyncState::kWaitingSettings;
  ButtonState enableBtn;
  ButtonState disableBtn;

  // The status label's text.
  std::string syncStatus() const { return std::string(StatusText(state)); }

  friend bool operator==(const StatusView&, const StatusView&) = default;
};

// "Применить сейчас" and "Пауза"/"Продолжить" in the status bar (and the
// tray's menu): enabled while synchronisation runs.
struct PassButtons {
  ButtonState applyNow;
  ButtonState pause;

  friend bool operator==(const PassButtons&, const PassButtons&) = default;
};

}  // namespace ui
