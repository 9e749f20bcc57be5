// The command line as the tool reads it: the default-subcommand rule, then the
// dispatch. Everything here writes to the streams it is given, so tests run it
// in-process.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "cmd/command.h"
#include "cmd/tree.h"

namespace cmd {

// The arguments (program path excluded) the tree will execute: when they name
// the root itself, "ui" goes in front of them; when they name another command,
// or nothing at all because a word is unknown, they stay as they are.
std::vector<std::string> DefaultSubcommandArgs(Command& root, const std::vector<std::string>& args);

// Applies the default-subcommand rule, adds "help" to the root and dispatches.
// Help goes to `out`, errors to `err`. Returns the exit status.
int Run(Command& root, const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The same on a fresh tree whose "ui" runs `uiAction` and whose "check" runs
// `checkAction`.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        const std::function<void()>& uiAction, const CheckAction& checkAction);

}  // namespace cmd
