#include "ui/tray_view.h"

namespace ui {

namespace {

TrayBadge BadgeOf(const StatusView& status, const HistoryView& history) {
  if (status.state == SyncState::kStartFailed) return TrayBadge::kErrors;
  if (status.state != SyncState::kRunning && status.state != SyncState::kStarting) {
    return TrayBadge::kOff;
  }
  if (history.lastState == PassState::kRunning) return TrayBadge::kRunning;
  if (history.pause.paused) return TrayBadge::kPaused;
  if (!history.lastState) return TrayBadge::kValid;
  switch (*history.lastState) {
    case PassState::kWarnings:
      return TrayBadge::kWarnings;
    case PassState::kErrors:
    case PassState::kFailed:
      return TrayBadge::kErrors;
    case PassState::kRunning:
      return TrayBadge::kRunning;
    case PassState::kValid:
    case PassState::kAbandoned:
      return TrayBadge::kValid;
  }
  return TrayBadge::kValid;
}

}  // namespace

TrayView MakeTrayView(const StatusView& status, const std::string& validationLine,
                      const HistoryView& history, const PassButtons& buttons) {
  TrayView v;
  v.badge = BadgeOf(status, history);
  v.tooltip = std::string(kTrayTitle) + "\n" + status.syncStatus();
  for (const std::string* line : {&validationLine, &history.statusLine}) {
    if (!line->empty()) v.tooltip += "\n" + *line;
  }
  v.toggle = status.enableBtn.visible ? status.enableBtn : status.disableBtn;
  v.applyNow = buttons.applyNow;
  v.pause = buttons.pause;
  return v;
}

}  // namespace ui
