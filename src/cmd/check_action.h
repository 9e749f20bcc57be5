// What "check" does: one configurator pass, its report and its exit status.
// Defined in the programs (src/cli/check_action.cpp), which have the use
// cases the command line does not see.
#pragma once

#include <ostream>

#include "cmd/tree.h"

namespace cmd {

// Runs the check `request` asks for in the process's working directory, the
// report and summary on `out`, the errors on `err`, then ends the process
// with the check's exit status: it watches for Ctrl+C, whose children it
// ends, and no thread or object of it may outlive a return.
int RunCheck(const CheckRequest& request, std::ostream& out, std::ostream& err);

}  // namespace cmd
