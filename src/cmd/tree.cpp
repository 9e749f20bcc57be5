/*
 * Builds the command tree and supplies the action behind each subcommand. NewRootCommand hangs
 * "ui" and "check" under the root and moves the caller's callbacks into their actions;
 * AddHelpCommand adds "help" in a separate step. When "check" runs, its action reads the parsed
 * flags back by enum position, packs them into a CheckRequest and returns the callback's status.
 */
#include "cmd/tree.h"

#include "common/format.h"

namespace cmd {

namespace {

// Looks the topic up from the root, because the help command is itself only a child of it. An
// unknown topic still returns 0: the message and the root's usage go to err, and nothing is
// written to out.
int ShowHelp(Command& help, const std::vector<std::string>& topic, std::ostream& out,
             std::ostream& err) {
  Command& root = help.Root();
  FindResult found = Find(root, topic);
  if (found.err) {
    std::string joined;
    // The words are joined with single spaces, so {"check", "foo"} is reported as the one topic
    // "check foo".
    for (const std::string& word : topic) joined += (joined.empty() ? "" : " ") + word;
    err << "Unknown help topic " << common::Quote(joined) << "\n" << UsageText(root);
    return 0;
  }
  out << HelpText(*found.command);
  return 0;
}

// These values index textFlags and flags, so enum and list must change together: kFormat is 4 and
// needs the fifth text flag. Swapping two text entries would still compile and would fill the
// wrong request fields.
enum CheckFlag { kPath, kEnv, kRedisDsn, kRedisMaster, kFormat, kOutput };
enum CheckSwitch { kWarningsAsErrors, kNoInstall };

std::unique_ptr<Command> NewCheckCommand(CheckAction check) {
  auto command = std::make_unique<Command>();
  command->use = "check";
  command->shortText = "Run one configurator pass and report its findings";
  command->longText =
      "Runs one pass of the package's configurator with the stored settings, as the window "
      "would, and reports its validation findings; for terminals and CI. Nothing is written: "
      "no settings file, no temporary copy, no credential.\n"
      "The Redis password comes from the environment variable KV_REDIS_PASSWORD when it is "
      "set, else from the credential store for the effective server.\n"
      "Exit status: 0 when the pass ran and found no errors (warnings allowed), 1 when it "
      "found errors (or warnings, with --warnings-as-errors) or the command line is wrong, 2 "
      "when the pass could not run or the configurator failed, 130 when interrupted.";
  // In the order of the enums above.
  command->textFlags = {
      {"path", "DIR", "The package directory (default: the stored setting)", {}, {}, false},
      {"env", "NAME", "The remote environment name (default: the stored setting)", {}, {}, false},
      {"redis-dsn", "LIST", "The Sentinel endpoints, host:port joined by commas", {}, {}, false},
      {"redis-master", "NAME", "The Sentinel master group", {}, {}, false},
      {"format",
       "FORMAT",
       "The report's format: text (default), json, sarif, codequality or junit",
       {std::begin(kCheckFormats), std::end(kCheckFormats)},
       {},
       false},
      {"output",
       "FILE",
       "Write the report to FILE (atomically) instead of standard output; the text summary "
       "still goes to standard output",
       {},
       {},
       false},
  };
  command->flags = {
      {"warnings-as-errors", 0, false, "Exit with status 1 on warnings too"},
      {"no-install", 0, false, "Fail when node_modules is missing instead of running npm install"},
  };
  command->action = [check = std::move(check)](Command& self, const std::vector<std::string>&,
                                               std::ostream& out, std::ostream& err) {
    // A flag that was not given becomes nullopt, which keeps it distinct from a flag given with an
    // empty value. The flags are read from self, the command being run, so the action has to
    // capture nothing but the callback.
    const auto given = [&self](CheckFlag f) -> std::optional<std::string> {
      const TextFlag& flag = self.textFlags[f];
      if (!flag.given) return std::nullopt;
      return flag.value;
    };
    CheckRequest request;
    request.path = given(kPath);
    request.env = given(kEnv);
    request.redisDsn = given(kRedisDsn);
    request.redisMaster = given(kRedisMaster);
    // Format is not optional in the request: without the flag it keeps its default, "text".
    if (auto format = given(kFormat)) request.format = *format;
    request.output = given(kOutput);
    request.warningsAsErrors = self.flags[kWarningsAsErrors].value;
    request.noInstall = self.flags[kNoInstall].value;
    return check(request, out, err);
  };
  return command;
}

}  // namespace

std::unique_ptr<Command> NewRootCommand(std::function<void()> ui, CheckAction check) {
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
  // The callback reports no status of its own, so "ui" yields 0 whenever ui() returns.
  uiCommand->action = [ui = std::move(ui)](Command&, const std::vector<std::string>&, std::ostream&,
                                           std::ostream&) {
    ui();
    return 0;
  };
  root->Add(std::move(uiCommand));
  root->Add(NewCheckCommand(std::move(check)));
  return root;
}

void AddHelpCommand(Command& root) {
  // Run calls this each time, so a root that is run twice comes here with "help" already present
  // and must not get a second one.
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
