// The tray badges by name, for the tests' messages and tables.
#pragma once

#include "ui/tray_view.h"

namespace testutil {

inline const char* BadgeName(ui::TrayBadge b) {
  switch (b) {
    case ui::TrayBadge::kOff:
      return "off";
    case ui::TrayBadge::kRunning:
      return "running";
    case ui::TrayBadge::kValid:
      return "valid";
    case ui::TrayBadge::kWarnings:
      return "warnings";
    case ui::TrayBadge::kErrors:
      return "errors";
    case ui::TrayBadge::kPaused:
      return "paused";
    case ui::TrayBadge::kNoResult:
      return "no result";
  }
  return "?";
}

}  // namespace testutil
