/*
 * Turns raw arguments into an exit status: the default-subcommand rule rewrites them, then the
 * dispatcher runs them on the tree.
 */
#include "cmd/run.h"

#include "cmd/tree.h"

namespace cmd {

std::vector<std::string> DefaultSubcommandArgs(Command& root,
                                               const std::vector<std::string>& args) {
  const FindResult found = Find(root, args);
  // Commands are compared by their use text, not by address. When {"-t"} resolves to the root, the
  // result is {"ui", "-t"}; empty arguments that do so become {"ui"}.
  if (found.err || found.command->use != root.use) return args;
  std::vector<std::string> rewritten{"ui"};
  rewritten.insert(rewritten.end(), args.begin(), args.end());
  return rewritten;
}

int Run(Command& root, const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const std::vector<std::string> effective = DefaultSubcommandArgs(root, args);
  AddHelpCommand(root);
  return Dispatch(root, effective, out, err);
}

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        const std::function<void()>& uiAction, const CheckAction& checkAction) {
  const std::unique_ptr<Command> root = NewRootCommand(uiAction, checkAction);
  return Run(*root, args, out, err);
}

}  // namespace cmd
