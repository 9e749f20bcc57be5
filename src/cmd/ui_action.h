// What "ui" does: opens the window and runs it until it closes.
#pragma once

namespace cmd {

// Called only once the command line has chosen "ui", so a help request or a
// command-line error never needs a display. With the window built in, it
// ends the process with status 0 when the window closes; a build without Qt
// says so on standard error and returns.
void RunUi();

}  // namespace cmd
