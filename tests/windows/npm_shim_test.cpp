// npm's .cmd shims run for real: the runner reads the shim npm wrote and
// starts node with its script directly, so no batch parser touches the path or
// the arguments, and a node.exe in the working directory is never the one
// that runs. Any other .cmd still goes through cmd.exe.
//
// There is no Node.js here: the "node.exe" beside a shim or on the search path
// is kv_test_spawn, which runs its first argument (the script) with the rest,
// and the "script" is kv_test_child, which prints the arguments it got. What
// the child prints is therefore what node was given after the script.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/format.h"
#include "platform/process.h"
#include "test_util.h"
#include "win_util.h"

namespace {

using platform::ProcessOutcome;
using platform::ProcessRunner;
using platform::ProcessSpec;
using wintest::EnvGuard;
using wintest::Native;

const std::string kChild = KV_TEST_CHILD;
const std::string kSpawn = KV_FIXTURE_DIR "/kv_test_spawn.exe";
const std::string kShimDir = KV_SOURCE_DIR "/tests/windows/npm_shims/";
const char* const kShims[] = {"npm9-kv-configurator.cmd", "npm10-kv-configurator.cmd"};

// Arguments no batch file could carry; node gets them as they are.
const std::vector<std::string> kTricky = {
    "apply-lowcode", "two words", "Кириллица", "a&b",     "50%", "%PATH%",  "say \"hi\"",
    "^caret",        "(paren)",   "excl!",     "a|b<c>d", "",    "trail\\", "new\nline"};

std::string ShimText(const std::string& name) {
  const std::optional<std::string> text = testutil::ReadFile(kShimDir + name);
  EXPECT_TRUE(text.has_value()) << "cannot read " << kShimDir + name;
  return text.value_or("");
}

// A package as npm installs it on Windows: the shim `shimText` (and the shell
// script npm writes beside it) in node_modules\.bin, the configurator's script
// in its own package; the "script" is the test child.
struct Package {
  explicit Package(const std::string& shimText) {
    testutil::MakeDirs(bin);
    testutil::MakeDirs(root + "/node_modules/@kv/configurator-cli/bin");
    testutil::WriteFile(bin + "\\kv-configurator.cmd", shimText);
    testutil::WriteFile(bin + "\\kv-configurator", "#!/bin/sh\nexit 7\n");
    EXPECT_TRUE(wintest::CopyExe(kChild, script));
  }

  testutil::TempDir tmp;
  // A directory name with a space and Cyrillic letters, as users have them.
  std::string root = Native(tmp / "мой пакет");
  std::string bin = Native(root + "/node_modules/.bin");
  std::string script = Native(root + "/node_modules/@kv/configurator-cli/bin/kv-configurator.js");
  std::string program = Native(root + "/node_modules/.bin/kv-configurator");
};

ProcessOutcome RunShim(const std::string& program, const std::vector<std::string>& args,
                       const std::string& workDir) {
  ProcessSpec spec;
  spec.program = program;
  spec.args = args;
  spec.workDir = workDir;
  return ProcessRunner::Default().Run(spec);
}

// What the child prints for "args" and `rest`: its own path first.
std::string ArgsOutput(const std::string& argv0, const std::vector<std::string>& rest) {
  std::string out = "[" + argv0 + "]\n[args]\n";
  for (const std::string& a : rest) out += "[" + a + "]\n";
  return out;
}

// The runner's refusal of "x&y" for a .cmd that goes through cmd.exe.
std::string RefusedThroughCmd(const Package& pkg) {
  return "exec: " + common::Quote(pkg.program) + ": cannot run " +
         common::Quote(pkg.program + ".cmd") +
         " through cmd.exe: the argument \"x&y\" holds \"&\", which a batch file cannot carry "
         "safely";
}

std::vector<std::string> Prepend(std::string first, const std::vector<std::string>& rest) {
  std::vector<std::string> all = {std::move(first)};
  all.insert(all.end(), rest.begin(), rest.end());
  return all;
}

// A node.exe in the working directory and in the process's own current
// directory: the child copy, which would fail on the script as an unknown
// action (exit 99) and so show itself.
struct PlantedNode {
  explicit PlantedNode(const std::string& workDir) : cwd(testutil::CurrentDir()) {
    EXPECT_TRUE(wintest::CopyExe(kChild, workDir + "\\node.exe"));
    EXPECT_TRUE(wintest::CopyExe(kChild, dir / "node.exe"));
    testutil::ChangeDir(dir.path());
  }
  ~PlantedNode() { testutil::ChangeDir(cwd); }
  testutil::TempDir dir;
  std::string cwd;
};

TEST(WinNpmShim, NodeBesideTheShimGetsTheScriptAndTheArgumentsUnchanged) {
  for (const char* name : kShims) {
    Package pkg(ShimText(name));
    ASSERT_TRUE(wintest::CopyExe(kSpawn, pkg.bin + "\\node.exe"));
    testutil::TempDir empty;
    EnvGuard path("PATH", empty.path());
    PlantedNode planted(pkg.root);

    const ProcessOutcome got = RunShim(pkg.program, Prepend("args", kTricky), pkg.root);
    EXPECT_FALSE(got.err) << name << ": " << got.err.Text();
    EXPECT_EQ(got.output, ArgsOutput(pkg.script, kTricky)) << name;

    // The script's exit code is the run's.
    const ProcessOutcome failed = RunShim(pkg.program, {"out", "bye", "exit", "3"}, pkg.root);
    EXPECT_EQ(failed.err.Text(), "exit status 3") << name;
    EXPECT_EQ(failed.output, "bye\n") << name;
  }
}

TEST(WinNpmShim, NodeFromTheSearchPathWhenNoneIsBesideTheShim) {
  for (const char* name : kShims) {
    Package pkg(ShimText(name));
    testutil::TempDir tools;
    ASSERT_TRUE(wintest::CopyExe(kSpawn, tools / "node.exe"));
    // The shim takes .JS out of PATHEXT: a node.js earlier on the path is no node.
    testutil::TempDir scripts;
    testutil::WriteFile(scripts / "node.js", "WScript.Echo('not node')\n");
    PlantedNode planted(pkg.root);
    EnvGuard path("PATH", ".;" + scripts.path() + ";" + tools.path());
    EnvGuard pathext("PATHEXT", ".JS;.COM;.EXE;.BAT;.CMD");

    const ProcessOutcome got = RunShim(pkg.program, Prepend("args", kTricky), pkg.root);
    EXPECT_FALSE(got.err) << name << ": " << got.err.Text();
    EXPECT_EQ(got.output, ArgsOutput(pkg.script, kTricky)) << name;
  }
}

TEST(WinNpmShim, NoNodeOnTheSearchPathIsNotFoundEvenWithOneInTheWorkingDirectory) {
  Package pkg(ShimText(kShims[0]));
  testutil::TempDir empty;
  EnvGuard path("PATH", ".;" + empty.path());
  PlantedNode planted(pkg.root);
  const ProcessOutcome got = RunShim(pkg.program, {"args"}, pkg.root);
  EXPECT_EQ(got.err.Text(), "exec: \"node\": executable file not found in %PATH%");
  EXPECT_EQ(got.exitCode, -1);
  EXPECT_EQ(got.output, "");
}

// Options from the script's "#!" line go to node before the script. Here
// node.exe is the child itself, so it shows its own name and all it got.
TEST(WinNpmShim, OptionsFromTheScriptsFirstLineComeBeforeTheScript) {
  std::string text = ShimText(kShims[1]);
  const std::string from = "\"%_prog%\"  \"%dp0%";
  ASSERT_NE(text.find(from), std::string::npos);
  text.replace(text.find(from), from.size(), "\"%_prog%\" args --no-warnings \"%dp0%");
  Package pkg(text);
  const std::string node = pkg.bin + "\\node.exe";
  ASSERT_TRUE(wintest::CopyExe(kChild, node));
  const ProcessOutcome got = RunShim(pkg.program, {"two words", "x&y"}, "");
  EXPECT_FALSE(got.err) << got.err.Text();
  EXPECT_EQ(got.output, ArgsOutput(node, {"--no-warnings", pkg.script, "two words", "x&y"}));
}

// Whether a file counts as a shim shows in what its arguments may hold: node
// started directly gets "&", cmd.exe would have to be refused it.
TEST(WinNpmShim, OnlyTheExactShimStartsNodeDirectly) {
  const std::string npm9 = ShimText(kShims[0]);
  std::string lf = npm9;
  std::erase(lf, '\r');
  struct Case {
    std::string name;
    std::string text;
    bool direct;
  };
  const Case cases[] = {
      {"npm 9 shim", npm9, true},
      {"npm 10 shim", ShimText(kShims[1]), true},
      {"npm 9 shim with a line added", npm9 + "echo done\r\n", false},
      {"npm 9 shim with LF line ends", lf, false},
      {"npm.cmd", ShimText("npm9-npm.cmd"), false},
      {"empty file", "", false},
      {"hand-written",
       "@\"%~dp0\\node.exe\" \"%~dp0\\..\\@kv\\configurator-cli\\bin\\kv-configurator.js\" %*\r\n",
       false},
  };
  for (const Case& c : cases) {
    Package pkg(c.text);
    ASSERT_TRUE(wintest::CopyExe(kSpawn, pkg.bin + "\\node.exe"));
    const ProcessOutcome got = RunShim(pkg.program, {"args", "x&y"}, pkg.root);
    if (c.direct) {
      EXPECT_FALSE(got.err) << c.name << ": " << got.err.Text();
      EXPECT_EQ(got.output, ArgsOutput(pkg.script, {"x&y"})) << c.name;
    } else {
      EXPECT_EQ(got.err.Text(), RefusedThroughCmd(pkg)) << c.name;
      EXPECT_EQ(got.output, "") << c.name;
    }
  }
}

// A node that is itself a batch file only cmd.exe can run: the shim then goes
// to cmd.exe as any other .cmd does.
TEST(WinNpmShim, NodeThatIsABatchFileLeavesTheShimToCmd) {
  Package pkg(ShimText(kShims[0]));
  testutil::TempDir tools;
  testutil::WriteFile(tools / "node.cmd", "@echo node.cmd\r\n");
  EnvGuard path("PATH", tools.path());
  EnvGuard pathext("PATHEXT", ".COM;.EXE;.BAT;.CMD");
  const ProcessOutcome got = RunShim(pkg.program, {"x&y"}, pkg.root);
  EXPECT_EQ(got.err.Text(), RefusedThroughCmd(pkg));
}

// The runner does not look for the script itself: node reports a missing one,
// as it would under cmd.exe (here the stand-in node fails to start it).
TEST(WinNpmShim, AMissingScriptIsLeftToNode) {
  Package pkg(ShimText(kShims[0]));
  ASSERT_TRUE(wintest::CopyExe(kSpawn, pkg.bin + "\\node.exe"));
  testutil::RemoveAll(pkg.script);
  const ProcessOutcome got = RunShim(pkg.program, {"args"}, pkg.root);
  EXPECT_EQ(got.err.Text(), "exit status 127");
  EXPECT_EQ(got.output, "");
}

}  // namespace
