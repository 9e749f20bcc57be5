/*
 * Tests the command tree of `workspace` at three depths: the word walk and the default-subcommand
 * rule as plain calls, the whole dispatch in process with actions that record their calls, and the
 * real executable as a child process. Most tests are tables: a case struct, a TEST_P body that
 * reads one case, and an instantiation whose lambda names it. Expected usage text is rendered by
 * UsageOf from a fresh tree, so run tests compare against the program's own renderer, while the
 * opening lines are pinned as literals. In-process tests share no state; RunWith gathers status,
 * calls and both streams of one run into an Outcome.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/command.h"
#include "cmd/launch_check.h"
#include "cmd/run.h"
#include "cmd/tree.h"
#include "platform/parent_process.h"
#include "test_util.h"

namespace {

using Words = std::vector<std::string>;

// Must open the root's help: the dispatch test expects this text, a newline and the usage line
// from the first byte of stdout.
const std::string kRootLong = "Приложение для работы с окружением Kovral.Factory";
// The two literals join into one string, with the space at the end of the first half between them.
// The text opens ui's help but must be absent from the usage printed after a flag error.
const std::string kUiLong =
    "Кроссплатформенный ui-интерфейс, позволяющий управлять локальным окружением "
    "Kovral.Factory";
// The whole of stderr for an unknown command, compared exactly both in process and against the
// executable, so quotes and the final newline count. Flags and further words leave it unchanged:
// {"-t", "run"} and {"run", "ui"} both give this text.
const std::string kUnknownRun =
    "Error: unknown command \"run\" for \"workspace\"\nRun 'workspace --help' for usage.\n";

// A check that must not run where a test uses the tree for anything else.
int NoCheck(const cmd::CheckRequest&, std::ostream&, std::ostream& err) {
  // An unwanted call leaves a trace in both places a caller can look: text on stderr and 99, a
  // status that no test here expects.
  err << "check ran";
  return 99;
}

// The brackets keep word boundaries visible in comparisons and failure messages: {"a b"} gives [a
// b], {"a", "b"} gives [a][b]. An empty list gives an empty string, a list with one empty word
// gives [].
std::string Joined(const Words& words) {
  std::string out;
  for (const auto& w : words) out += "[" + w + "]";
  return out;
}

// ---- Find: the one walk shared by the rule and the dispatch ----

struct FindCase {
  const char* name;
  Words words;
  std::string path;  // the command found (or where the walk failed)
  // What the command is left to parse, with the path words taken out and flags from before them
  // kept; compared only when `err` is empty.
  Words rest;
  std::string err;  // empty: found
};

// gtest finds this overload by argument-dependent lookup and prints the case's name on a failure,
// not the bytes of the struct. The other case structs have one for the same reason.
void PrintTo(const FindCase& c, std::ostream* os) { *os << c.name; }

class CmdFindTest : public testing::TestWithParam<FindCase> {};

TEST_P(CmdFindTest, NamesCommandAndLeavesItsWords) {
  const FindCase& c = GetParam();
  auto root = cmd::NewRootCommand([] {}, NoCheck);
  // A new tree has no "help" yet; without this call the HelpTopic case would fail as an unknown
  // command.
  cmd::AddHelpCommand(*root);
  const cmd::FindResult found = cmd::Find(*root, c.words);
  // A failed walk still names the command where it stopped, so the path is checked for error cases
  // too. ASSERT ends the test on null, as the next line dereferences the pointer.
  ASSERT_NE(found.command, nullptr);
  EXPECT_EQ(found.command->Path(), c.path);
  EXPECT_EQ(found.err.Text(), c.err);
  // After a failed walk the remaining words carry no promise, so those cases leave `rest` empty
  // and it is not compared.
  if (c.err.empty()) {
    EXPECT_EQ(Joined(found.rest), Joined(c.rest));
  }
}

// Flags are stepped over and kept in order, and "--" ends the walk. With {"-t", "ui", "x"}, "-t"
// is passed over, "ui" selects the subcommand and is removed, and "x" stays because it names
// nothing below ui, which leaves {"-t", "x"}. A word unknown to the root is an error, while one
// unknown to a subcommand is simply its argument.
INSTANTIATE_TEST_SUITE_P(
    Cmd, CmdFindTest,
    testing::Values(
        FindCase{"Nothing", {}, "workspace", {}, ""},
        FindCase{"OnlyFlags", {"-t", "--toggle", "-h"}, "workspace", {"-t", "--toggle", "-h"}, ""},
        FindCase{"Ui", {"ui"}, "workspace ui", {}, ""},
        // Only the path word goes, not every word spelled like it.
        FindCase{"UiWordsAfterUi", {"ui", "ui", "help"}, "workspace ui", {"ui", "help"}, ""},
        FindCase{"FlagBeforeUi", {"-t", "ui", "x"}, "workspace ui", {"-t", "x"}, ""},
        FindCase{"DashDashStopsTheWalk", {"--", "ui"}, "workspace", {"--", "ui"}, ""},
        FindCase{"DashDashAfterUi", {"ui", "--", "run"}, "workspace ui", {"--", "run"}, ""},
        FindCase{"HelpTopic", {"help", "ui"}, "workspace help", {"ui"}, ""},
        FindCase{"CheckWithFlags",
                 {"--no-install", "check", "--path", "p"},
                 "workspace check",
                 {"--no-install", "--path", "p"},
                 ""},
        FindCase{
            "Unknown", {"run", "ui"}, "workspace", {}, "unknown command \"run\" for \"workspace\""},
        FindCase{"UnknownAfterFlag",
                 {"--toggle", "run"},
                 "workspace",
                 {},
                 "unknown command \"run\" for \"workspace\""},
        // A lone "-" is a word, not a flag.
        FindCase{"LoneDash", {"-"}, "workspace", {}, "unknown command \"-\" for \"workspace\""},
        // Names are compared byte for byte.
        FindCase{
            "CaseMatters", {"UI"}, "workspace", {}, "unknown command \"UI\" for \"workspace\""},
        FindCase{"QuotedName",
                 {"a\"b"},
                 "workspace",
                 {},
                 "unknown command \"a\\\"b\" for \"workspace\""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the default-subcommand rule ----

struct RuleCase {
  const char* name;
  Words args;
  // Equal to `args` where the rule must leave the words alone.
  Words want;
};

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class CmdDefaultArgsTest : public testing::TestWithParam<RuleCase> {};

TEST_P(CmdDefaultArgsTest, PutsUiInFrontOnlyWhenTheRootIsNamed) {
  const RuleCase& c = GetParam();
  // The rule runs on the tree as built, before "help" joins it.
  auto root = cmd::NewRootCommand([] {}, NoCheck);
  EXPECT_EQ(Joined(cmd::DefaultSubcommandArgs(*root, c.args)), Joined(c.want));
}

// "ui" goes in front only if no word before "--" tries to name a command: {"--", "run", "ui"}
// becomes {"ui", "--", "run", "ui"}. An unknown word such as "run" blocks the rule, so that the
// dispatch can report it; with "ui" in front it would pass as an argument of ui. "help" is still
// unknown at this point and is kept for the same reason.
INSTANTIATE_TEST_SUITE_P(
    Cmd, CmdDefaultArgsTest,
    testing::Values(RuleCase{"Nothing", {}, {"ui"}}, RuleCase{"HelpFlag", {"-h"}, {"ui", "-h"}},
                    RuleCase{"Toggle", {"-t", "--toggle"}, {"ui", "-t", "--toggle"}},
                    RuleCase{"DashDash", {"--"}, {"ui", "--"}},
                    RuleCase{"WordsAfterDashDash", {"--", "run", "ui"}, {"ui", "--", "run", "ui"}},
                    RuleCase{"Ui", {"ui", "x"}, {"ui", "x"}},
                    RuleCase{"FlagThenUi", {"-t", "ui"}, {"-t", "ui"}},
                    RuleCase{"HelpIsUnknownYet", {"help"}, {"help"}},
                    RuleCase{"Check", {"check", "--no-install"}, {"check", "--no-install"}},
                    RuleCase{"Unknown", {"-t", "run"}, {"-t", "run"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Run: the rule, then the dispatch ----

struct Outcome {
  int status = -1;
  // A count, not a flag, so that running ui twice in one dispatch shows as 2.
  int uiRuns = 0;
  // One entry for each call of the check action: the size tells how often it ran, the entry what
  // it was given.
  std::vector<cmd::CheckRequest> checks;
  std::string out;
  std::string err;
};

// `checkStatus` is what the check action gives back.
Outcome RunWith(const Words& args, int checkStatus = 0) {
  Outcome o;
  std::ostringstream out, err;
  // Both actions write to the local `o` through a reference, so they must be called before this
  // function returns.
  o.status = cmd::Run(
      args, out, err, [&o] { ++o.uiRuns; },
      [&o, checkStatus](const cmd::CheckRequest& request, std::ostream&, std::ostream&) {
        // Copied, because the request is only lent to the action for the length of the call.
        o.checks.push_back(request);
        return checkStatus;
      });
  o.out = out.str();
  o.err = err.str();
  return o;
}

// Gives the usage of the command that `path` names; an empty path means the root. "help" is added
// first, as Run does, or the root's usage would lack it. The path has to name a known command: a
// failed walk is not reported here and yields the usage of the command where it stopped.
std::string UsageOf(const Words& path) {
  auto root = cmd::NewRootCommand([] {}, NoCheck);
  cmd::AddHelpCommand(*root);
  return cmd::UsageText(*cmd::Find(*root, path).command);
}

enum class Expect {
  kUiRuns,       // ui ran, nothing printed
  kUiHelp,       // ui's help on stdout
  kRootHelp,     // the root's help on stdout
  kUiFlagError,  // "Error: ..." and ui's usage on stderr
  kUnknownRun,   // the unknown-command error for "run"
};

struct RunCase {
  const char* name;
  Words args;
  Expect expect;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

// The plain TESTs below use this suite name too. They do not clash, since the instantiated cases
// are registered under Cmd/CmdRunTest.
class CmdRunTest : public testing::TestWithParam<RunCase> {};

TEST_P(CmdRunTest, Dispatches) {
  const RunCase& c = GetParam();
  const Outcome o = RunWith(c.args);
  // Each branch checks the status, the number of ui runs and both streams, so right text on the
  // wrong stream fails as well.
  switch (c.expect) {
    case Expect::kUiRuns:
      EXPECT_EQ(o.status, 0);
      EXPECT_EQ(o.uiRuns, 1);
      EXPECT_EQ(o.out, "");
      EXPECT_EQ(o.err, "");
      break;
    case Expect::kUiHelp:
      EXPECT_EQ(o.status, 0);
      EXPECT_EQ(o.uiRuns, 0);
      // rfind with position 0 can match only at the start, so this is a prefix test: 0 on a match,
      // npos otherwise. The same idiom is used throughout.
      EXPECT_EQ(o.out.rfind(kUiLong + "\nUsage: workspace ui [OPTIONS]\n", 0), 0u) << o.out;
      EXPECT_NE(o.out.find("-h,--help"), std::string::npos) << o.out;
      EXPECT_EQ(o.out.find("toggle"), std::string::npos) << "ui does not inherit it:\n" << o.out;
      EXPECT_EQ(o.err, "");
      break;
    case Expect::kRootHelp:
      EXPECT_EQ(o.status, 0);
      EXPECT_EQ(o.uiRuns, 0);
      EXPECT_EQ(o.out.rfind(kRootLong + "\nUsage: workspace [OPTIONS] [SUBCOMMAND]\n", 0), 0u)
          << o.out;
      // Fragments and not the full text, so spacing and column widths may change. The three
      // subcommands are each recognised by their description.
      for (const char* part : {"-t,--toggle", "Help message for toggle", "Subcommands:",
                               "Kovral.Factory Workspace UI Application", "Help about any command",
                               "Run one configurator pass and report its findings"}) {
        EXPECT_NE(o.out.find(part), std::string::npos) << part << " missing from:\n" << o.out;
      }
      EXPECT_EQ(o.err, "");
      break;
    case Expect::kUiFlagError: {
      EXPECT_EQ(o.status, 1);
      EXPECT_EQ(o.uiRuns, 0);
      EXPECT_EQ(o.out, "");
      const std::string usage = UsageOf({"ui"});
      // Guards the expected value itself: if UsageOf gave an empty string, the ends_with check
      // below would accept any output that ends in a newline.
      ASSERT_EQ(usage.rfind("Usage: workspace ui [OPTIONS]\n", 0), 0u) << usage;
      EXPECT_EQ(usage.find(kUiLong), std::string::npos) << "usage without the description";
      // The first line needs a dash after "Error: ", a sign that a flag is named without fixing
      // the parser's wording. The last group takes the rest with [\s\S], since a dot does not
      // match a newline here.
      EXPECT_TRUE(std::regex_match(o.err, std::regex("Error: [^\n]*-[^\n]*\n([\\s\\S]*)")))
          << o.err;
      // The usage must start on a line of its own and be the last thing printed.
      EXPECT_TRUE(o.err.ends_with("\n" + usage)) << o.err;
      break;
    }
    case Expect::kUnknownRun:
      EXPECT_EQ(o.status, 1);
      EXPECT_EQ(o.uiRuns, 0);
      EXPECT_EQ(o.out, "");
      EXPECT_EQ(o.err, kUnknownRun);
      break;
  }
}

// {"-h"} shows both steps at work: the rule makes it {"ui", "-h"}, so ui's help appears and not
// the root's. Of these cases only {"help"} reaches the root's help, as it names a command and so
// keeps "ui" from being put in front. In {"-t", "run"} and {"run", "--help"} the unknown word is
// what gets reported, not the flag beside it.
INSTANTIATE_TEST_SUITE_P(
    Cmd, CmdRunTest,
    testing::Values(RunCase{"Nothing", {}, Expect::kUiRuns}, RunCase{"Ui", {"ui"}, Expect::kUiRuns},
                    RunCase{"UiIgnoresWords", {"ui", "x", "y"}, Expect::kUiRuns},
                    RunCase{"DashDash", {"--"}, Expect::kUiRuns},
                    RunCase{"UnknownWordAfterDashDash", {"--", "run"}, Expect::kUiRuns},
                    RunCase{"FlagWordAfterDashDash", {"ui", "--", "-t"}, Expect::kUiRuns},
                    RunCase{"ShortHelp", {"-h"}, Expect::kUiHelp},
                    RunCase{"LongHelp", {"--help"}, Expect::kUiHelp},
                    RunCase{"UiHelp", {"ui", "-h"}, Expect::kUiHelp},
                    RunCase{"HelpBeforeUi", {"--help", "ui"}, Expect::kUiHelp},
                    RunCase{"HelpUi", {"help", "ui"}, Expect::kUiHelp},
                    RunCase{"HelpUiWithWords", {"help", "ui", "x"}, Expect::kUiHelp},
                    RunCase{"Help", {"help"}, Expect::kRootHelp},
                    RunCase{"ShortToggle", {"-t"}, Expect::kUiFlagError},
                    RunCase{"LongToggle", {"--toggle"}, Expect::kUiFlagError},
                    RunCase{"UiToggle", {"ui", "-t"}, Expect::kUiFlagError},
                    // Words naming ui hand every flag to ui, wherever it stands.
                    RunCase{"ToggleBeforeUi", {"-t", "ui"}, Expect::kUiFlagError},
                    RunCase{"ToggleAfterUiWord", {"ui", "x", "--toggle"}, Expect::kUiFlagError},
                    RunCase{"UndeclaredFlag", {"ui", "--bogus"}, Expect::kUiFlagError},
                    RunCase{"Unknown", {"run"}, Expect::kUnknownRun},
                    RunCase{"UnknownAfterToggle", {"-t", "run"}, Expect::kUnknownRun},
                    RunCase{"UnknownBeforeUi", {"run", "ui"}, Expect::kUnknownRun},
                    RunCase{"UnknownWithHelpFlag", {"run", "--help"}, Expect::kUnknownRun}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CmdRunTest, FlagErrorNamesTheFlag) {
  const Outcome o = RunWith({"-t", "ui"});
  // Limits the search to the message, because the usage that follows could contain "-t" by itself.
  // Without a newline, find gives npos and substr keeps the whole text.
  const std::string firstLine = o.err.substr(0, o.err.find('\n'));
  EXPECT_NE(firstLine.find("-t"), std::string::npos) << o.err;
}

TEST(CmdRunTest, HelpCommandRejectsRootFlag) {
  // "-t" is declared on the root and not passed down, so help refuses it as ui does, and shows its
  // own usage.
  const Outcome o = RunWith({"help", "-t"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err.rfind("Error: ", 0), 0u) << o.err;
  EXPECT_TRUE(o.err.ends_with("\n" + UsageOf({"help"}))) << o.err;
  EXPECT_NE(o.err.find("Usage: workspace help [OPTIONS] [command...]"), std::string::npos) << o.err;
}

TEST(CmdRunTest, HelpForUnknownTopicShowsRootUsage) {
  const Outcome o = RunWith({"help", "run"});
  // An unknown topic is no failure by status: only the text on stderr tells it from a topic that
  // was found.
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "Unknown help topic \"run\"\n" + UsageOf({}));
}

TEST(CmdRunTest, RootAndHelpUsageDifferFromUi) {
  // Keeps the comparisons with UsageOf meaningful: if these usages were alike, a test could not
  // tell whose usage was printed.
  EXPECT_EQ(UsageOf({}).rfind("Usage: workspace [OPTIONS] [SUBCOMMAND]\n", 0), 0u);
  // The root's usage lists both subcommands once "help" has joined.
  EXPECT_NE(UsageOf({}).find("help"), std::string::npos);
  EXPECT_NE(UsageOf({"help"}).find("The command to describe"), std::string::npos);
}

TEST(CmdRunTest, SecondRunOnTheSameTreeAddsHelpOnce) {
  int uiRuns = 0;
  auto root = cmd::NewRootCommand([&uiRuns] { ++uiRuns; }, NoCheck);
  std::ostringstream out, err;
  EXPECT_EQ(cmd::Run(*root, {}, out, err), 0);
  EXPECT_EQ(cmd::Run(*root, {"help"}, out, err), 0);
  // Run adds "help" to the tree it is given, so the second call finds it already there. ui, check
  // and help make three; adding it again would make four.
  EXPECT_EQ(root->subcommands.size(), 3u);
  // The empty argument list ran ui once, and "help" must not run it again.
  EXPECT_EQ(uiRuns, 1);
}

// ---- check: its flags reach the action, its status the caller ----

struct CheckCase {
  const char* name;
  Words args;
  cmd::CheckRequest want;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class CmdCheckTest : public testing::TestWithParam<CheckCase> {};

TEST_P(CmdCheckTest, HandsTheFlagsOver) {
  const CheckCase& c = GetParam();
  const Outcome o = RunWith(c.args);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.uiRuns, 0);
  // ASSERT, because front() on an empty vector is undefined behaviour.
  ASSERT_EQ(o.checks.size(), 1u) << o.err;
  const cmd::CheckRequest& got = o.checks.front();
  // Fields are compared one by one, so a new member of CheckRequest goes unchecked until it gets a
  // line here. For optional fields such as `env`, "not given" (nullopt) and "given but empty" ("")
  // are different results.
  EXPECT_EQ(got.path, c.want.path);
  EXPECT_EQ(got.env, c.want.env);
  EXPECT_EQ(got.redisDsn, c.want.redisDsn);
  EXPECT_EQ(got.redisMaster, c.want.redisMaster);
  EXPECT_EQ(got.format, c.want.format);
  EXPECT_EQ(got.output, c.want.output);
  EXPECT_EQ(got.warningsAsErrors, c.want.warningsAsErrors);
  EXPECT_EQ(got.noInstall, c.want.noInstall);
}

// The inner braces fill CheckRequest by position, so moving its members shifts the expected
// values. {} expects what a fresh request holds, and the last case spells out that `format` is
// "text" when no flag sets it.
INSTANTIATE_TEST_SUITE_P(
    Cmd, CmdCheckTest,
    testing::Values(
        // Nothing given overrides nothing: not even an empty value.
        CheckCase{"Defaults", {"check"}, {}},
        CheckCase{"Every flag",
                  {"check", "--path", "pkg dir", "--env", "dev", "--redis-dsn", "a:1,b:2",
                   "--redis-master", "m", "--format", "sarif", "--output", "out.sarif",
                   "--warnings-as-errors", "--no-install"},
                  {"pkg dir", "dev", "a:1,b:2", "m", "sarif", "out.sarif", true, true}},
        // An empty value is given, and overrides the stored one.
        CheckCase{"Empty values and the = form",
                  {"check", "--env", "", "--path", "", "--format=junit"},
                  {"", "", std::nullopt, std::nullopt, "junit", std::nullopt, false, false}},
        CheckCase{"Cyrillic path",
                  {"check", "--path", "Пакет"},
                  {"Пакет", std::nullopt, std::nullopt, std::nullopt, "text", std::nullopt, false,
                   false}}),
    [](const auto& info) {
      // gtest accepts only letters, digits and underscores in these names, so "Every flag" becomes
      // Every_flag and "the = form" ends as the___form. Names must remain distinct after the
      // replacement.
      std::string name = info.param.name;
      for (char& ch : name) {
        // isalnum is undefined for negative values, which a plain char can hold; the cast prevents
        // that.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

TEST(CmdCheckTest, ItsStatusIsTheRunsStatus) {
  // The action's status has to come back unchanged: 2 and 130 would expose a Run that reduces it
  // to 0 or 1.
  for (const int status : {0, 1, 2, 130}) {
    const Outcome o = RunWith({"check"}, status);
    EXPECT_EQ(o.status, status);
    EXPECT_EQ(o.checks.size(), 1u);
  }
}

TEST(CmdCheckTest, FlagErrorsAreTheParsersWithStatusOne) {
  const std::string usage = UsageOf({"check"});
  ASSERT_EQ(usage.rfind("Usage: workspace check [OPTIONS]\n", 0), 0u) << usage;
  // Five ways to fail in parsing: a value outside the format list, --path and --output without
  // their value, the root's -t, and an undeclared flag.
  for (const Words& args : std::vector<Words>{{"check", "--format", "xml"},
                                              {"check", "--path"},
                                              {"check", "-t"},
                                              {"check", "--bogus"},
                                              {"check", "--output"}}) {
    // The action would return 0, so a status of 1 cannot come from it, and the empty `checks`
    // confirms that it was not called.
    const Outcome o = RunWith(args, 0);
    EXPECT_EQ(o.status, 1) << Joined(args);
    EXPECT_TRUE(o.checks.empty()) << Joined(args);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err.rfind("Error: ", 0), 0u) << o.err;
    EXPECT_TRUE(o.err.ends_with("\n" + usage)) << o.err;
  }
}

TEST(CmdCheckTest, HelpDocumentsEveryFlagAndTheStatuses) {
  for (const Words& args : std::vector<Words>{{"check", "--help"}, {"help", "check"}}) {
    const Outcome o = RunWith(args);
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(o.checks.empty());
    // Text may stand before the usage line, so no prefix is asked for; the first "Usage:" in the
    // output must be the one for check.
    EXPECT_EQ(o.out.find("Usage: workspace check [OPTIONS]"), o.out.find("Usage:")) << o.out;
    for (const char* part :
         {"--path DIR", "--env NAME", "--redis-dsn LIST", "--redis-master NAME", "--format FORMAT",
          "text (default), json, sarif, codequality or junit", "--output FILE",
          "--warnings-as-errors", "--no-install", "KV_REDIS_PASSWORD", "Exit status: 0", "130"}) {
      EXPECT_NE(o.out.find(part), std::string::npos) << part << " missing from:\n" << o.out;
    }
    EXPECT_EQ(o.out.find("toggle"), std::string::npos) << o.out;
  }
}

// ---- the refusal to run from the Windows shell ----

struct ShellCase {
  const char* name;
  std::string parent;
  bool failed;  // the parent could not be examined
  bool refused;
};

void PrintTo(const ShellCase& c, std::ostream* os) { *os << c.name; }

class CmdLaunchCheckTest : public testing::TestWithParam<ShellCase> {};

TEST_P(CmdLaunchCheckTest, RefusesOnlyExplorer) {
  const ShellCase& c = GetParam();
  common::Result<std::string> parent{c.parent, {}};
  // The name stays set beside the error, so the Unknown case holds "explorer.exe" and an error at
  // once, and the error must win.
  if (c.failed) parent.err = common::Error::New("cannot examine the parent");
  EXPECT_EQ(cmd::StartedByShell(parent), c.refused);
}

// The whole name is compared byte for byte, so other capitals and a longer name are let through. A
// parent that could not be examined is not refused either: in doubt the program runs.
INSTANTIATE_TEST_SUITE_P(Cmd, CmdLaunchCheckTest,
                         testing::Values(ShellCase{"Explorer", "explorer.exe", false, true},
                                         ShellCase{"CapitalExplorer", "Explorer.exe", false, false},
                                         ShellCase{"UpperExplorer", "EXPLORER.EXE", false, false},
                                         ShellCase{"Cmd", "cmd.exe", false, false},
                                         ShellCase{"LongerName", "explorer.exe.bak", false, false},
                                         ShellCase{"Empty", "", false, false},
                                         ShellCase{"Unknown", "explorer.exe", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

#ifdef __linux__
TEST(CmdLaunchCheckTest, ParentOfThisProcessHasAName) {
  // The real parent depends on how the tests are started, so only the shape is checked: no error,
  // not empty, and a bare file name without a directory.
  const auto [name, err] = platform::ParentExecutableName();
  EXPECT_FALSE(err) << err.Text();
  EXPECT_FALSE(name.empty());
  EXPECT_EQ(name.find('/'), std::string::npos) << name;
}
#endif

// ---- the real program ----

struct ProgramCase {
  const char* name;
  Words args;
  int status;
  std::string outHas;  // empty: nothing on stdout
  // The whole of stderr if `errExact` is set, otherwise only its beginning. The inexact form suits
  // flag errors, whose wording belongs to the parser.
  std::string errPrefix;
  bool errExact;
};

void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

class CmdProgramTest : public testing::TestWithParam<ProgramCase> {};

TEST_P(CmdProgramTest, RoutesStreamsAndStatus) {
  const ProgramCase& c = GetParam();
  // The executable's path goes first as argv[0]; the case lists only what a user would type after
  // it.
  Words argv{KV_WORKSPACE_EXE};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  const auto r = testutil::RunProcess(argv);
  EXPECT_EQ(r.status, c.status) << r.err;
  if (c.outHas.empty()) {
    EXPECT_EQ(r.out, "");
  } else {
    EXPECT_NE(r.out.find(c.outHas), std::string::npos) << r.out;
  }
  if (c.errExact) {
    EXPECT_EQ(r.err, c.errPrefix);
  } else {
    EXPECT_EQ(r.err.rfind(c.errPrefix, 0), 0u) << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cmd, CmdProgramTest,
    // No arguments open the window, which needs a display: the in-process
    // cases above show that they reach "ui".
    testing::Values(ProgramCase{"Help", {"--help"}, 0, "Usage: workspace ui", "", true},
                    ProgramCase{"HelpCommand", {"help"}, 0, "Usage: workspace [OPTIONS]", "", true},
                    ProgramCase{"Unknown", {"run"}, 1, "", kUnknownRun, true},
                    // Arguments arrive as typed, also outside the ANSI code page on
                    // Windows.
                    ProgramCase{"UnknownCyrillic",
                                {"пуск"},
                                1,
                                "",
                                "Error: unknown command \"пуск\" for \"workspace\"\n"
                                "Run 'workspace --help' for usage.\n",
                                true},
                    ProgramCase{"ToggleBeforeUi", {"-t", "ui"}, 1, "", "Error: ", false}),
    [](const auto& info) { return std::string(info.param.name); });

struct ParentCase {
  const char* name;
  // File name given to the copied helper, and so the parent name that the program sees.
  std::string parentName;
  bool refused;
};

void PrintTo(const ParentCase& c, std::ostream* os) { *os << c.name; }

class CmdShellParentTest : public testing::TestWithParam<ParentCase> {};

// Stages a parent of a chosen name: the helper is copied into a temporary directory under that
// name and started with the program and --help as its arguments. Asking for help, which otherwise
// succeeds, shows that the refusal comes before any argument is handled.
TEST_P(CmdShellParentTest, RefusesBeforeHelp) {
  const ParentCase& c = GetParam();
  testutil::TempDir dir;
  const std::string parent = dir / c.parentName;
#ifdef _WIN32
  std::filesystem::copy_file(std::string(KV_FIXTURE_DIR) + "/kv_test_spawn.exe", parent);
#else
  std::filesystem::copy_file(std::string(KV_FIXTURE_DIR) + "/kv_test_spawn", parent);
#endif
  // The copy has to be executable by its owner to be started.
  std::filesystem::permissions(parent, std::filesystem::perms::owner_all);

  // A steady clock, so that setting the system time during the test cannot distort the measured
  // pause.
  const auto start = std::chrono::steady_clock::now();
  const auto r = testutil::RunProcess({parent, KV_WORKSPACE_EXE, "--help"});
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

  if (c.refused) {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, cmd::kStartedByShellMessage);
    // The check above ties the program to the constant, this one pins the wording, so editing the
    // constant alone still fails here.
    EXPECT_EQ(r.err,
              "This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n");
    EXPECT_EQ(r.out, "");
    // 4.5 seconds separates the two outcomes: a refusal must last at least that long and a normal
    // run must end sooner. Changing the program's pause means revisiting both limits, and the
    // refused case always costs this much test time.
    EXPECT_GE(elapsed.count(), 4.5) << "the message must stay readable";
  } else {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("Usage: workspace ui"), std::string::npos) << r.out;
    EXPECT_LT(elapsed.count(), 4.5);
  }
}

INSTANTIATE_TEST_SUITE_P(Cmd, CmdShellParentTest,
                         testing::Values(ParentCase{"Explorer", "explorer.exe", true},
                                         ParentCase{"CapitalExplorer", "Explorer.exe", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Windows does not remove a directory a process stands in.
#ifndef _WIN32
TEST(CmdProgramTest, VanishedWorkingDirectoryFailsFirst) {
  // In the shell command below, "sh" fills $0, so $1 is the directory and $2 the program. The &&
  // chain starts the program only if entering and removing the directory worked, and exec puts it
  // in the shell's place, so the status is its own.
  testutil::TempDir tmp;
  const std::string gone = tmp / "gone";
  testutil::MakeDirs(gone);
  // The shell leaves the directory it stands in before the program starts in it.
  const auto r =
      testutil::RunProcess({"/bin/sh", "-c", "cd \"$1\" && rmdir \"$1\" && exec \"$2\" --help",
                            "sh", gone, KV_WORKSPACE_EXE});
  EXPECT_EQ(r.status, 1);
  // Exactly one line is allowed: a date with slashes, a time, a message and a newline. The dot
  // matches no newline, so a second line would fail.
  EXPECT_TRUE(std::regex_match(r.err, std::regex(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d .+\n$)")))
      << r.err;
  EXPECT_EQ(r.out, "") << "no help before the working directory is known";
}

#endif

}  // namespace
