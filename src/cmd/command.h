// A command tree and its dispatch, shaped like the tool's command line: each
// command is one word, owns its subcommands and declares its own flags;
// a subcommand inherits nothing from its parent.
//
// Find is the one walk over the words that both the default-subcommand rule and
// the dispatch use, so the two can never disagree on which command the words
// name. CLI11 only parses the flags of the command found and renders help; its
// own subcommand handling would let a parent's flag stand before a subcommand
// and would refuse words after one, neither of which this tool allows.
//
// Not thread-safe: the tree is built and run on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace cmd {

struct BoolFlag {
  std::string name;    // long form, without "--"
  char shorthand = 0;  // short form, without "-"; 0 for none
  bool value = false;  // the default until the command line sets it
  std::string usage;
};

// A flag that takes a value ("--path DIR"); `given` tells whether the
// command line set it.
struct TextFlag {
  std::string name;       // long form, without "--"
  std::string valueName;  // shown in the help: "DIR"
  std::string usage;
  std::vector<std::string> choices;  // when not empty, the only values taken
  std::string value;
  bool given = false;
};

struct Command;

// What a command does once its flags parsed; `args` are its positional words.
// Gives the exit status.
using Action = std::function<int(Command& command, const std::vector<std::string>& args,
                                 std::ostream& out, std::ostream& err)>;

struct Command {
  std::string use;        // the word that names the command
  std::string shortText;  // one line, in the parent's list of subcommands
  std::string longText;   // the description at the top of its help
  std::vector<BoolFlag> flags;
  std::vector<TextFlag> textFlags;
  // A command without subcommands accepts any positional words. When this is
  // set, its help shows them under this name; otherwise they are not shown.
  std::string argsName;
  std::string argsUsage;
  // Empty: running the command shows its help.
  Action action;

  Command* parent = nullptr;
  std::vector<std::unique_ptr<Command>> subcommands;

  // Adopts `sub` and returns it.
  Command& Add(std::unique_ptr<Command> sub);
  // The direct subcommand named `use`, or null.
  Command* Subcommand(std::string_view use) const;
  Command& Root();
  // The use words from the root down to this command, joined by spaces.
  std::string Path() const;
};

struct FindResult {
  // The command the words name; on failure, the command whose subcommands the
  // offending word did not match.
  Command* command = nullptr;
  // The words with the command path removed.
  std::vector<std::string> rest;
  common::Error err;
};

// Walks `words` from `root`. Flags (a word starting with "-", longer than "-")
// are skipped; "--" ends the walk. A positional word must name a subcommand of
// the current command when it has any ("unknown command %q for %q" otherwise);
// once a command without subcommands is reached, the remaining words are its
// own.
FindResult Find(Command& root, const std::vector<std::string>& words);

// The command's help: its long text, usage line, positional words, flags and
// subcommands.
std::string HelpText(Command& command);
// The help without the description, shown after a command-line error.
std::string UsageText(Command& command);

// Finds the command `args` name, lets it parse its remaining words and runs it.
// A help request prints that command's help on `out`. Errors go to `err`.
// Returns the exit status: the action's, 0 for help, or 1 after an error.
int Dispatch(Command& root, const std::vector<std::string>& args, std::ostream& out,
             std::ostream& err);

}  // namespace cmd
