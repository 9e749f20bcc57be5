// Start-up timing for the start-up benchmark: reports on standard output the
// moment a top-level window whose title starts with a given prefix has been
// exposed and painted, then ends the process at once.
//
// The line is "shown <ns> children <ns> <count> hwm <KiB>": CLOCK_MONOTONIC at
// the moment the window was shown, the wall time spent in child processes
// (see spawn_timing.h) and the process's peak resident memory so far.
#pragma once

#include <QString>

namespace bench {

// Installs the watcher on the application; call once QApplication exists, or
// from a Q_COREAPP_STARTUP_FUNCTION.
void ReportWhenShown(const QString& titlePrefix);

}  // namespace bench
