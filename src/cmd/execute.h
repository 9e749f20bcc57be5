// The program's entry: start-up, the command tree and the choice of command.
#pragma once

namespace cmd {

// Runs the start-up steps, then the command the arguments name. Returns when
// the command has finished; ends the process with status 1 when the command
// line is wrong, the working directory cannot be read, or the tool was started
// by the Windows shell, and with the command's status when it gives one
// (check). The program supplies the actions of ui_action.h and
// check_action.h.
void Execute(int argc, char** argv);

}  // namespace cmd
