/*
 * Builds the command tree and the help action that reads it back. NewRootCommand makes the root
 * with its "ui" child. AddHelpCommand later hangs ShowHelp on that root, and ShowHelp climbs from
 * its own command to the root to look topics up.
 */
#include "cmd/tree.h"

#include "common/format.h"

namespace cmd {

namespace {

void ShowHelp(Command& help, const std::vector<std::string>& topic, std::ostream& out,
              std::ostream& err) {
  Command& root = help.Root();
  // An empty topic leaves Find at the root, so plain "help" describes the root itself.
  FindResult found = Find(root, topic);
  if (found.err) {
    std::string joined;
    for (const std::string& word : topic) joined += (joined.empty() ? "" : " ") + word;
    // An action returns no status, so Dispatch still returns 0 after this message.
    err << "Unknown help topic " << common::Quote(joined) << "\n" << UsageText(root);
    return;
  }
  out << HelpText(*found.command);
}

}  // namespace

std::unique_ptr<Command> NewRootCommand(std::function<void()> ui) {
  auto root = std::make_unique<Command>();
  root->use = "workspace";
  root->shortText = "Kovral.Factory Workspace Application";
  root->longText = "Приложение для работы с окружением Kovral.Factory";
  // Part of the root's command line, though nothing acts on it.
  root->flags.push_back({"toggle", 't', false, "Help message for toggle"});

  auto uiCommand = std::make_unique<Command>();
  uiCommand->use = "ui";
  uiCommand->shortText = "Kovral.Factory Workspace UI Application";
  uiCommand->longText =
      "Кроссплатформенный ui-интерфейс, позволяющий управлять локальным окружением "
      "Kovral.Factory";
  // `ui` must hold a callable, since calling an empty std::function throws.
  uiCommand->action = [ui = std::move(ui)](Command&, const std::vector<std::string>&, std::ostream&,
                                           std::ostream&) { ui(); };
  root->Add(std::move(uiCommand));
  return root;
}

void AddHelpCommand(Command& root) {
  // A root that is run twice would otherwise gain a second "help".
  if (root.Subcommand("help") != nullptr) return;
  auto help = std::make_unique<Command>();
  help->use = "help";
  help->shortText = "Help about any command";
  help->longText = "Help provides help for any command in the application.\nSimply type " +
                   root.use + " help [path to command] for full details.";
  help->argsName = "command";
  help->argsUsage = "The command to describe";
  help->action = ShowHelp;
  root.Add(std::move(help));
}

}  // namespace cmd
