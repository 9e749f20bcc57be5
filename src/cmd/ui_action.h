// What "ui" does: opens the window and runs it until it closes.
#pragma once

namespace cmd {

// Called only once the command line has chosen "ui", so a help request or a
// command-line error never needs a display. Until the window is part of the
// build it says so on standard error and returns.
void RunUi();

}  // namespace cmd
