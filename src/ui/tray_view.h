// What the tray icon shows: a badge whose shape tells the state, a tooltip of
// the window's three status lines, and the menu's entries as the window's
// own controls stand. Derived from the window's values by one pure function.
#pragma once

#include <string>

#include "ui/pass_history.h"
#include "ui/status_view.h"

namespace ui {

// The badge tells the newest pass that ended on its own: one cut short by a
// stop says nothing of the package, so the one before it counts.
enum class TrayBadge {
  kOff,       // synchronisation off
  kRunning,   // a pass is running
  kValid,     // the last pass found nothing
  kWarnings,  // warnings only
  kErrors,    // errors, or a failed pass (a failed start too)
  kPaused,
  kNoResult,  // on, but no pass has told anything yet (starting, say)
};

struct TrayView {
  TrayBadge badge = TrayBadge::kOff;
  std::string tooltip;
  ButtonState toggle;    // "Включить" or "Выключить", as the window shows it
  ButtonState applyNow;  // "Применить сейчас"
  ButtonState pause;     // "Пауза" or "Продолжить"

  friend bool operator==(const TrayView&, const TrayView&) = default;
};

inline constexpr const char kTrayTitle[] = "Kovral.Workspace";

TrayView MakeTrayView(const StatusView& status, const std::string& validationLine,
                      const HistoryView& history, const PassButtons& buttons);

}  // namespace ui
