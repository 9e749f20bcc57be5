/*
 * Walks a list of words down a command tree, then parses what is left with a CLI11 parser built
 * for the one command reached. Dispatch drives it: Find picks the command, NewParser binds a
 * parser to that command's flags, and the action runs after parsing has filled them in. Help and
 * usage texts come from the same NewParser, so they list the flags that parsing accepts.
 */
#include "cmd/command.h"

#include <CLI/CLI.hpp>

namespace cmd {

namespace {

class Formatter : public CLI::Formatter {
 public:
  // CLI11 puts every positional into the usage line, even one kept out of the
  // help; the hidden one only soaks up words a command ignores.
  std::string make_usage(const CLI::App* app, std::string name) const override {
    std::string out = get_label("Usage") + ": " + name;
    if (!app->get_options([](const CLI::Option* o) { return o->nonpositional(); }).empty()) {
      out += " [" + get_label("OPTIONS") + "]";
    }
    for (const CLI::Option* o : app->get_options(
             [](const CLI::Option* o) { return o->get_positional() && !o->get_group().empty(); })) {
      out += " " + make_option_usage(o);
    }
    if (!app->get_subcommands([](const CLI::App*) { return true; }).empty()) {
      out += " [" + get_label("SUBCOMMAND") + "]";
    }
    return out + "\n";
  }

  // Puts together the parts of a help page except the description, so an error message is followed
  // only by what the user can type.
  std::string Usage(const CLI::App* app) const {
    return make_usage(app, app->get_name()) + make_positionals(app) +
           make_groups(app, CLI::AppFormatMode::Normal) +
           make_subcommands(app, CLI::AppFormatMode::Normal);
  }
};

// A standalone parser for `command` alone, named by its whole path so that its
// help reads "workspace ui". Positional words land in `words` when given.
std::unique_ptr<CLI::App> NewParser(Command& command, std::vector<std::string>* words) {
  auto app = std::make_unique<CLI::App>(
      command.longText.empty() ? command.shortText : command.longText, command.Path());
  app->formatter(std::make_shared<Formatter>());
  // The parser keeps references into the command's flags and writes parsed values there. The
  // command must outlive the parser, and its flag vectors must not grow meanwhile.
  for (BoolFlag& flag : command.flags) {
    std::string names = "--" + flag.name;
    // Shorthand 'v' with name "verbose" gives "-v,--verbose", the form in which CLI11 takes both
    // names at once.
    if (flag.shorthand != 0) names = std::string{'-', flag.shorthand, ','} + names;
    app->add_flag(names, flag.value, flag.usage);
  }
  for (TextFlag& flag : command.textFlags) {
    CLI::Option* option = app->add_option_function<std::string>(
        "--" + flag.name,
        [&flag](const std::string& value) {
          flag.value = value;
          flag.given = true;
        },
        flag.usage);
    option->type_name(flag.valueName);
    if (!flag.choices.empty()) option->check(CLI::IsMember(flag.choices));
  }
  if (command.subcommands.empty()) {
    CLI::Option* positional = app->add_option_function<std::vector<std::string>>(
        command.argsName.empty() ? "args" : command.argsName,
        [words](const std::vector<std::string>& given) {
          if (words != nullptr) *words = given;
        },
        command.argsUsage);
    // An empty group hides the option from the help, and make_usage tests for the same empty
    // group.
    if (command.argsName.empty()) positional->group("");
  }
  // Listed for the help only: the words never reach CLI11 with a subcommand
  // among them, since Find has already taken it.
  for (const auto& sub : command.subcommands) app->add_subcommand(sub->use, sub->shortText);
  return app;
}

const Formatter& FormatterOf(const CLI::App& app) {
  // The cast is unchecked: it holds only for an app from NewParser, which installs this Formatter.
  return static_cast<const Formatter&>(*app.get_formatter());
}

// App::help would describe a subcommand CLI11 had parsed; ask the formatter for
// this command's own help instead.
std::string HelpOf(const CLI::App& app) {
  return FormatterOf(app).make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
}

}  // namespace

Command& Command::Add(std::unique_ptr<Command> sub) {
  // Children point back to this object, so a command must stay at its address once it has
  // subcommands.
  sub->parent = this;
  subcommands.push_back(std::move(sub));
  return *subcommands.back();
}

Command* Command::Subcommand(std::string_view name) const {
  for (const auto& sub : subcommands) {
    if (sub->use == name) return sub.get();
  }
  return nullptr;
}

Command& Command::Root() { return parent == nullptr ? *this : parent->Root(); }

std::string Command::Path() const { return parent == nullptr ? use : parent->Path() + " " + use; }

FindResult Find(Command& root, const std::vector<std::string>& words) {
  FindResult found{&root, {}, {}};
  // Marks the words that named a command. For "workspace -v ui x", where ui has no subcommands,
  // words 0 and 2 are marked and rest becomes "-v x", so ui parses the -v that stood before it.
  std::vector<bool> onPath(words.size(), false);
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--") break;
    // A lone "-" is not a flag here and counts as a positional word.
    if (word.size() > 1 && word[0] == '-') continue;
    if (found.command->subcommands.empty()) break;
    Command* sub = found.command->Subcommand(word);
    if (sub == nullptr) {
      found.err = common::Errorf("unknown command %q for %q", word, found.command->Path());
      break;
    }
    found.command = sub;
    onPath[i] = true;
  }
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (!onPath[i]) found.rest.push_back(words[i]);
  }
  return found;
}

std::string HelpText(Command& command) { return HelpOf(*NewParser(command, nullptr)); }

std::string UsageText(Command& command) {
  const auto app = NewParser(command, nullptr);
  return FormatterOf(*app).Usage(app.get());
}

int Dispatch(Command& root, const std::vector<std::string>& args, std::ostream& out,
             std::ostream& err) {
  FindResult found = Find(root, args);
  if (found.err) {
    err << "Error: " << found.err.Text() << "\n"
        << "Run '" << found.command->Path() << " --help' for usage.\n";
    return 1;
  }
  Command& command = *found.command;
  std::vector<std::string> words;
  // The parser holds the address of words, which is therefore declared first and filled during
  // parse.
  const auto app = NewParser(command, &words);
  // CLI11 takes the words last first.
  std::vector<std::string> reversed(found.rest.rbegin(), found.rest.rend());
  try {
    app->parse(reversed);
  } catch (const CLI::CallForHelp&) {
    out << HelpOf(*app);
    return 0;
  } catch (const CLI::ParseError& e) {
    err << "Error: " << e.what() << "\n" << FormatterOf(*app).Usage(app.get());
    return 1;
  }
  if (command.action) {
    return command.action(command, words, out, err);
  } else {
    out << HelpOf(*app);
  }
  return 0;
}

}  // namespace cmd
