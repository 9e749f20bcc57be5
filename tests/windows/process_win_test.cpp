// The process runner's Windows matters: exit codes beyond 16 bits, .cmd
// launchers through cmd.exe, PATHEXT, quoted PATH entries, environment names
// in any letter case, and the current directory never searched. What every
// runner promises is in tests/unit/process_contract_test.cpp.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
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

const std::string kChild = KV_TEST_CHILD;

ProcessOutcome Start(const std::string& program, std::vector<std::string> args,
                     std::string workDir = "") {
  ProcessSpec spec;
  spec.program = program;
  spec.args = std::move(args);
  spec.workDir = std::move(workDir);
  return ProcessRunner::Default().Run(spec);
}

// A .cmd file whose lines run as they stand (cmd.exe wants CRLF).
void WriteCmd(const std::string& path, const std::vector<std::string>& lines) {
  std::string text = "@echo off\r\n";
  for (const std::string& l : lines) text += l + "\r\n";
  testutil::WriteFile(path, text);
}

// A .cmd that hands its arguments to the test child after `actions`.
void WriteChildCmd(const std::string& path, const std::string& actions) {
  testutil::WriteFile(path, "@\"" + wintest::Native(kChild) + "\" " + actions + " %*\r\n");
}

TEST(WinProcess, CmdChildWritesBothStreamsAndExits3) {
  testutil::TempDir dir;
  WriteCmd(dir / "both.cmd", {"echo out-1", ">&2 echo err-1", "echo out-2", "exit /b 3"});
  const ProcessOutcome got = Start(dir / "both.cmd", {});
  EXPECT_EQ(got.err.Text(), "exit status 3");
  EXPECT_EQ(got.exitCode, 3);
  // cmd.exe's own echo ends its lines with CRLF.
  EXPECT_EQ(got.output, "out-1\r\nerr-1\r\nout-2\r\n");
}

TEST(WinProcess, ExitCodesFrom65536AreHex) {
  struct Case {
    std::string code;
    std::string wantErr;
    long long wantCode;
  };
  const Case cases[] = {
      {"65535", "exit status 65535", 65535},
      {"65536", "exit status 0x10000", 65536},
      {"0xC0000005", "exit status 0xc0000005", 0xC0000005LL},
  };
  testutil::TempDir dir;
  for (const Case& c : cases) {
    const ProcessOutcome got = Start(kChild, {"out", "before", "exit", c.code});
    EXPECT_EQ(got.err.Text(), c.wantErr) << c.code;
    EXPECT_EQ(got.exitCode, c.wantCode) << c.code;
    EXPECT_EQ(got.output, "before\n") << c.code;
  }
  // The same through cmd.exe, which ends with the script's code.
  WriteCmd(dir / "big.cmd", {"exit /b 70000"});
  const ProcessOutcome got = Start(dir / "big.cmd", {});
  EXPECT_EQ(got.err.Text(), "exit status 0x11170");
  EXPECT_EQ(got.exitCode, 70000);
}

TEST(WinProcess, CmdLauncherPassesQuotableArgumentsOn) {
  testutil::TempDir dir;
  WriteChildCmd(dir / "tool.cmd", "args");
  // Each of these means something to cmd.exe unless quoted.
  const std::vector<std::string> special = {
      "a b",     "p|q",   "<in>",  "semi;colon", "eq=ual", "c,d", "Кириллица", "",
      "trail\\", "a b\\", "plain", "'single'",   "~x",     "[x]", "--flag=a+b"};
  const ProcessOutcome got = Start(dir / "tool.cmd", special);
  EXPECT_FALSE(got.err) << got.err.Text();
  std::string want = "[" + wintest::Native(kChild) + "]\n[args]\n";
  for (const std::string& a : special) want += "[" + a + "]\n";
  EXPECT_EQ(got.output, want);
}

std::string RefusedByCmd(const std::string& program, const std::string& script,
                         const std::string& what, const std::string& character) {
  return "exec: " + common::Quote(program) + ": cannot run " + common::Quote(script) +
         " through cmd.exe: " + what + " holds " + common::Quote(character) +
         ", which a batch file cannot carry safely";
}

TEST(WinProcess, CmdLauncherRefusesArgumentsABatchFileCannotCarry) {
  testutil::TempDir dir;
  const std::string script = dir / "tool.cmd";
  WriteCmd(script, {"echo ran> \"" + (dir / "ran") + "\""});
  struct Case {
    std::string arg;
    std::string character;
  };
  const Case cases[] = {
      {"x&y", "&"},          {"^caret", "^"},
      {"(paren", "("},       {"paren)", ")"},
      {"excl!", "!"},        {"50%", "%"},
      {"%PATH%", "%"},       {"say \"hi\"", "\""},
      {"line\nbreak", "\n"}, {"carriage\rreturn", "\r"},
      {"a b & c ^ d", "&"},
  };
  for (const Case& c : cases) {
    const ProcessOutcome got = Start(script, {"fine", c.arg});
    EXPECT_EQ(got.err.Text(),
              RefusedByCmd(script, script, "the argument " + common::Quote(c.arg), c.character))
        << c.arg;
    EXPECT_EQ(got.exitCode, -1);
    EXPECT_EQ(got.output, "");
  }
  EXPECT_FALSE(testutil::Exists(dir / "ran")) << "the script never ran";
}

TEST(WinProcess, CmdLauncherRefusesAPathABatchFileCannotCarry) {
  testutil::TempDir dir;
  for (const std::string character : {"&", "^", "(", ")", "!", "%"}) {
    const std::string folder = dir / ("a" + character + "b");
    testutil::MakeDirs(folder);
    const std::string script = wintest::Native(folder + "/tool.cmd");
    WriteCmd(script, {"echo ran> \"" + (dir / "ran") + "\""});
    // Found on the search path as well as named with its directory.
    EnvGuard path("PATH", folder);
    for (const std::string& program : {script, std::string("tool")}) {
      const ProcessOutcome got = Start(program, {"fine"});
      EXPECT_EQ(got.err.Text(), RefusedByCmd(program, script, "the path", character)) << program;
      EXPECT_EQ(got.output, "") << program;
    }
  }
  EXPECT_FALSE(testutil::Exists(dir / "ran")) << "no script ever ran";
}

// Only what a script writes is output, never the commands it runs, even in a
// script without "@echo off" or before that line (npm.cmd opens with a "::"
// comment, which Wine's cmd.exe echoes).
TEST(WinProcess, CmdLauncherEchoesNoCommands) {
  testutil::TempDir dir;
  testutil::WriteFile(dir / "loud.cmd", ":: made by hand\r\necho one\r\n@echo two\r\nver >NUL\r\n");
  testutil::WriteFile(dir / "late.cmd", ":: made by hand\r\n@ECHO OFF\r\necho three\r\n");
  EXPECT_EQ(Start(dir / "loud.cmd", {}).output, "one\r\ntwo\r\n");
  EXPECT_EQ(Start(dir / "late.cmd", {}).output, "three\r\n");
}

// cmd.exe starts with delayed expansion off whatever the registry says, so
// '!' in a script stays text. (Wine's cmd.exe ignores that registry value:
// there this holds with or without /v:off.)
TEST(WinProcess, CmdLauncherKeepsDelayedExpansionOff) {
  testutil::TempDir dir;
  WriteCmd(dir / "bang.cmd", {"echo [!KV_WIN_BANG!] [%KV_WIN_BANG%]"});
  EnvGuard bang("KV_WIN_BANG", "value");
  const ProcessOutcome got = Start(dir / "bang.cmd", {});
  EXPECT_FALSE(got.err) << got.err.Text();
  EXPECT_EQ(got.output, "[!KV_WIN_BANG!] [value]\r\n");
}

TEST(WinProcess, PathExtDecidesBetweenExeAndCmdInOrder) {
  testutil::TempDir bin;
  ASSERT_TRUE(wintest::CopyExe(kChild, bin / "foo.exe"));
  WriteCmd(bin / "foo.cmd", {"echo from-cmd"});
  WriteCmd(bin / "onlycmd.cmd", {"echo only-cmd"});
  struct Case {
    std::string pathext;
    std::string program;
    std::string wantFound;  // file name of the path found
    std::string wantOutput;
  };
  const Case cases[] = {
      {".EXE;.CMD", "foo", "foo.exe", "from-exe\n"},
      {".CMD;.EXE", "foo", "foo.cmd", "from-cmd\r\n"},
      // Wine spells them in lower case; files and PATHEXT compare ignoring case.
      {".cmd;.exe", "FOO", "foo.cmd", "from-cmd\r\n"},
      {".com;.exe;.bat;.cmd", "onlycmd", "onlycmd.cmd", "only-cmd\r\n"},
      // An extension of PATHEXT given is used as it stands.
      {".CMD;.EXE", "foo.exe", "foo.exe", "from-exe\n"},
  };
  EnvGuard path("PATH", bin.path());
  for (const Case& c : cases) {
    EnvGuard pathext("PATHEXT", c.pathext);
    auto [found, err] = ProcessRunner::Default().LookPath(c.program);
    ASSERT_FALSE(err) << c.pathext << " " << err.Text();
    EXPECT_EQ(found, bin / c.wantFound) << c.pathext;
    const ProcessOutcome got = Start(c.program, {"out", "from-exe"});
    EXPECT_FALSE(got.err) << got.err.Text();
    EXPECT_EQ(got.output, c.wantOutput) << c.pathext;
  }
}

TEST(WinProcess, SearchSkipsRelativeEntriesAndTheCurrentDirectory) {
  testutil::TempDir root;
  // Planted where the current directory or a relative entry would find it.
  testutil::MakeDirs(root / "pkg/bin");
  WriteCmd(root / "pkg/npm.cmd", {"echo planted"});
  WriteCmd(root / "pkg/bin/npm.cmd", {"echo planted"});
  testutil::MakeDirs(root / "empty");
  testutil::MakeDirs(root / "tools");
  WriteCmd(root / "tools/npm.cmd", {"echo real npm"});
  const std::string cwd = testutil::CurrentDir();
  testutil::ChangeDir(root / "pkg");
  {
    EnvGuard path("PATH", ".;bin;;\"" + (root / "empty") + "\";" + root / "tools");
    auto found = ProcessRunner::Default().LookPath("npm");
    EXPECT_FALSE(found.err) << found.err.Text();
    EXPECT_EQ(found.value, root / "tools/npm.cmd");
    const ProcessOutcome got = Start("npm", {});
    EXPECT_EQ(got.output, "real npm\r\n");
  }
  {
    EnvGuard path("PATH", ".;bin;" + root / "empty");
    const std::string notFound = "exec: \"npm\": executable file not found in %PATH%";
    EXPECT_EQ(ProcessRunner::Default().LookPath("npm").err.Text(), notFound);
    const ProcessOutcome got = Start("npm", {"install"});
    EXPECT_EQ(got.err.Text(), notFound);
    EXPECT_EQ(got.output, "");
  }
  testutil::ChangeDir(cwd);
}

TEST(WinProcess, PathWithDirectoriesIsCompletedWithPathExt) {
  testutil::TempDir pkg;
  testutil::MakeDirs(pkg / "node_modules/.bin");
  // npm's shell script beside its .cmd: never the one that runs.
  testutil::WriteFile(pkg / "node_modules/.bin/kv-configurator", "#!/bin/sh\necho sh\n");
  WriteChildCmd(pkg / "node_modules/.bin/kv-configurator.cmd", "cwd args");
  EnvGuard pathext("PATHEXT", ".com;.exe;.bat;.cmd");

  auto found = ProcessRunner::Default().LookPath(pkg / "node_modules/.bin/kv-configurator");
  EXPECT_FALSE(found.err) << found.err.Text();
  EXPECT_EQ(found.value, pkg / "node_modules/.bin/kv-configurator.cmd");

  // Relative to the child's working directory, and named with either separator.
  for (const std::string& program : {std::string("node_modules\\.bin\\kv-configurator"),
                                     std::string("node_modules/.bin/kv-configurator")}) {
    const ProcessOutcome got = Start(program, {"apply-lowcode"}, pkg.path());
    EXPECT_FALSE(got.err) << got.err.Text();
    EXPECT_EQ(got.output,
              pkg.path() + "\n[" + wintest::Native(kChild) + "]\n[cwd]\n[args]\n[apply-lowcode]\n")
        << program;
  }

  // Nothing with an extension of PATHEXT there: the plain script is no program.
  testutil::RemoveAll(pkg / "node_modules/.bin/kv-configurator.cmd");
  const ProcessOutcome got = Start(pkg / "node_modules/.bin/kv-configurator", {});
  EXPECT_TRUE(got.err.Text().starts_with("exec: ")) << got.err.Text();
  EXPECT_EQ(got.output, "");
  EXPECT_EQ(Start(pkg / "missing", {})
                .err.Text()
                .rfind("exec: " + common::Quote(pkg / "missing") + ": stat ", 0),
            0u);
}

TEST(WinProcess, EnvironmentEntriesReplaceInheritedOnesIgnoringCase) {
  EnvGuard upper("NODE_ENV", std::nullopt);
  EnvGuard lower("node_env", "lower");  // Windows keeps the spelling it was set with
  EnvGuard keep("KV_WIN_KEEP", "kept");
  EnvGuard other("KV_WIN_OTHER", "inherited");
  ProcessSpec spec;
  spec.program = kChild;
  spec.args = {"envcount", "node_env", "envcount", "NODE_ENV", "envcountfold",
               "node_env", "env",      "NODE_ENV", "envorder", "KV_WIN_"};
  spec.env = {{"NODE_ENV", "production"},
              {"KV_WIN_Z", "1"},
              {"kv_win_keep", "replaced"},
              {"KV_WIN_A", "z=1"}};
  const ProcessOutcome got = ProcessRunner::Default().Run(spec);
  EXPECT_FALSE(got.err) << got.err.Text();
  // An entry given in another letter case takes the inherited one's place
  // among the given entries; Wine may add its own entries at the very end of
  // a child's block, so only ours are listed.
  EXPECT_EQ(got.output,
            "0\n"
            "1\n"
            "1\n"
            "NODE_ENV=production\n"
            "KV_WIN_OTHER=inherited\n"
            "KV_WIN_Z=1\n"
            "kv_win_keep=replaced\n"
            "KV_WIN_A=z=1\n");
}

// Every child, and whatever cmd.exe starts for a .cmd, is told never to take
// a program from its current directory, even when the caller or the inherited
// environment says otherwise.
TEST(WinProcess, EveryChildIsToldNotToSearchTheCurrentDirectory) {
  testutil::TempDir dir;
  WriteChildCmd(dir / "tool.cmd", "");
  const std::string name = "NoDefaultCurrentDirectoryInExePath";
  const std::vector<std::string> report = {"env", name, "envcountfold", name};
  const std::string want = name + "=1\n1\n";
  struct Case {
    std::string name;
    std::optional<std::string> inherited;
    std::vector<std::pair<std::string, std::string>> env;
  };
  const Case cases[] = {
      {"nothing given", std::nullopt, {}},
      {"other entries given", std::nullopt, {{"KV_WIN_OTHER", "x"}}},
      {"inherited as 0", "0", {}},
      {"given as 0 in other letter case",
       std::nullopt,
       {{"nodefaultcurrentdirectoryinexepath", "0"}}},
      {"given empty", "0", {{name, ""}}},
  };
  for (const Case& c : cases) {
    EnvGuard inherited(name, c.inherited);
    for (const std::string& program : {kChild, dir / "tool.cmd"}) {
      ProcessSpec spec;
      spec.program = program;
      spec.args = report;
      spec.env = c.env;
      const ProcessOutcome got = ProcessRunner::Default().Run(spec);
      EXPECT_FALSE(got.err) << c.name << " " << program << ": " << got.err.Text();
      EXPECT_EQ(got.output, want) << c.name << " " << program;
    }
  }
}

}  // namespace
