// The tool's commands: "workspace" with its subcommands "ui" and "check", plus
// the "help" command that joins the root when the command line is executed.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "cmd/command.h"

namespace cmd {

// What "check" was asked: each setting present only when its flag was given,
// and then overriding the stored one for this run.
struct CheckRequest {
  std::optional<std::string> path;
  std::optional<std::string> env;
  std::optional<std::string> redisDsn;
  std::optional<std::string> redisMaster;
  std::string format = "text";  // one of the report formats' names
  std::optional<std::string> output;
  bool warningsAsErrors = false;
  bool noInstall = false;

  friend bool operator==(const CheckRequest&, const CheckRequest&) = default;
};

// Runs one check and gives its exit status. Handed in by the program that
// has the use cases: the command line knows none of them.
using CheckAction =
    std::function<int(const CheckRequest& request, std::ostream& out, std::ostream& err)>;

// The --format names, as the check's reports are named.
inline constexpr const char* kCheckFormats[] = {"text", "json", "sarif", "codequality", "junit"};

// The root with its local --toggle flag, then "ui", which calls `ui` and
// ignores its words, then "check" with its flags, which calls `check`.
std::unique_ptr<Command> NewRootCommand(std::function<void()> ui, CheckAction check);

// Adds "help [command]" to the root, once: it prints the named command's help,
// or the root's when none is named.
void AddHelpCommand(Command& root);

}  // namespace cmd
