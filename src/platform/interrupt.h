// The user's interrupt of a console program: Ctrl+C in its terminal, or the
// termination request a CI runner sends when a job is cancelled. The console
// program watches for it so that it can end the process trees it started
// before it goes: the children lead process groups (Job objects) of their
// own, which a terminal's Ctrl+C never reaches.
#pragma once

#include <functional>

#include "common/error.h"

namespace platform {

// From now until the process ends, an interrupt runs `onInterrupt` instead
// of ending the process; a second interrupt while it runs, or after it,
// changes nothing. POSIX: SIGINT and SIGTERM are blocked on the calling
// thread, so on every thread it starts from then on (children get a mask of
// their own), and a thread of the watch's own takes them with sigwait and
// runs `onInterrupt` there. Windows: a console control handler (Ctrl+C,
// Ctrl+Break, the console closing) runs it on the thread the system gives
// the handler. Call once, on the main thread before any other thread exists.
// Fails, with the system's words, when the watch cannot be set up; the
// process then ends on an interrupt as it always did.
common::Error WatchForInterrupt(std::function<void()> onInterrupt);

}  // namespace platform
