// The tool's commands: "workspace", whose only subcommand is "ui", plus the
// "help" command that joins the root when the command line is executed.
#pragma once

#include <functional>
#include <memory>

#include "cmd/command.h"

namespace cmd {

// The root with its local --toggle flag, then "ui", which calls `ui` and
// ignores its words.
std::unique_ptr<Command> NewRootCommand(std::function<void()> ui);

// Adds "help [command]" to the root, once: it prints the named command's help,
// or the root's when none is named.
void AddHelpCommand(Command& root);

}  // namespace cmd
