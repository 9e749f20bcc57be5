// Start-up timing for the start-up benchmark: reports on standard output the
// moment a top-level window whose title starts with a given prefix has been
// exposed and painted, then ends the process at once.
//
// The line is "shown <ns> children <ns> <count> hwm <KiB> each <list>":
// CLOCK_MONOTONIC at the moment the window was shown, the children's own wall
// times added up (see spawn_timing.h), the process's peak resident memory so
// far, and each child's own time ("node_--version=41.2,npm_ping=230.5"; "-"
// without children).
#pragma once

#include <QString>

namespace bench {

// Installs the watcher on the application; call once QApplication exists, or
// from a Q_COREAPP_STARTUP_FUNCTION.
void ReportWhenShown(const QString& titlePrefix);

}  // namespace bench
