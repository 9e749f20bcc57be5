// Linked into the benchmark's copy of kv-workspace: reports when the main
// window ("Kovral.Workspace …") has been shown.
#include <QCoreApplication>

#include "startup_trace.h"

namespace {

void InstallTrace() { bench::ReportWhenShown(QStringLiteral("Kovral.Workspace")); }

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallTrace)
