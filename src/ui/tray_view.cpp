/*
 * Builds what the tray shows from values handed in, keeping nothing between calls. MakeTrayView
 * takes the badge from BadgeOf, which weighs the synchronisation state first and asks Told about
 * past passes last. Equal inputs give equal views, which lets the caller compare the result with
 * the old one and skip an update.
 */
#include "ui/tray_view.h"

#include <memory>
#include <optional>

namespace ui {

namespace {

// The state of the newest pass that ended and was not abandoned. The
// history's own summary names the newest one that ended; only when that one
// was abandoned do the rows behind it count.
std::optional<PassState> Told(const HistoryView& history) {
  if (history.lastState != PassState::kAbandoned) return history.lastState;
  for (const std::shared_ptr<const PassRow>& row : history.rows) {
    if (row->state != PassState::kRunning && row->state != PassState::kAbandoned) {
      return row->state;
    }
  }
  return std::nullopt;
}

// The order of the checks sets the priority. A failed start gives kErrors even if the history
// ended with a valid pass, and a paused history gives kPaused even if its last pass had errors.
// Past results count only when synchronisation is on, nothing runs and nothing is paused.
TrayBadge BadgeOf(const StatusView& status, const HistoryView& history) {
  if (status.state == SyncState::kStartFailed) return TrayBadge::kErrors;
  if (status.state != SyncState::kRunning && status.state != SyncState::kStarting) {
    return TrayBadge::kOff;
  }
  if (history.lastState == PassState::kRunning) return TrayBadge::kRunning;
  if (history.pause.paused) return TrayBadge::kPaused;
  const std::optional<PassState> told = Told(history);
  if (!told) return TrayBadge::kNoResult;
  switch (*told) {
    case PassState::kValid:
      return TrayBadge::kValid;
    case PassState::kWarnings:
      return TrayBadge::kWarnings;
    case PassState::kErrors:
    case PassState::kFailed:
      return TrayBadge::kErrors;
    case PassState::kRunning:
      return TrayBadge::kRunning;
    case PassState::kAbandoned:
      break;
  }
  return TrayBadge::kNoResult;
}

}  // namespace

TrayView MakeTrayView(const StatusView& status, const std::string& validationLine,
                      const HistoryView& history, const PassButtons& buttons) {
  TrayView v;
  v.badge = BadgeOf(status, history);
  v.tooltip = std::string(kTrayTitle) + "\n" + status.syncStatus();
  // Empty lines are skipped so that the tooltip has no blank rows; with both empty it is just the
  // title and the status.
  for (const std::string* line : {&validationLine, &history.statusLine}) {
    if (!line->empty()) v.tooltip += "\n" + *line;
  }
  v.toggle = status.enableBtn.visible ? status.enableBtn : status.disableBtn;
  v.applyNow = buttons.applyNow;
  v.pause = buttons.pause;
  return v;
}

}  // namespace ui
