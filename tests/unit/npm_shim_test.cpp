// npm's .cmd shims recognised by their exact text: the files npm 9 and npm 10
// write (tests/windows/npm_shims, as npm wrote them), the variants cmd-shim
// writes for other "#!" lines and install places, and everything that only
// looks like a shim.
#include "platform/npm_shim.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "test_util.h"

namespace {

using platform::NpmShim;
using platform::ParseNpmShim;

const std::string kShimDir = KV_SOURCE_DIR "/tests/windows/npm_shims/";
const std::string kScript = R"(..\@kv\configurator-cli\bin\kv-configurator.js)";

std::string Fixture(const std::string& name) {
  const std::optional<std::string> text = testutil::ReadFile(kShimDir + name);
  EXPECT_TRUE(text.has_value()) << "cannot read " << kShimDir + name;
  return text.value_or("");
}

// `text` with every `from` replaced; a test of a variant fails when the text
// it changes is not there.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << "no \"" << from << "\" to replace";
  while (at != std::string::npos) {
    text.replace(at, from.size(), to);
    at = text.find(from, at + to.size());
  }
  return text;
}

// The npm 9 shim with another script after "%dp0%\".
std::string WithScript(std::string_view script) {
  return ReplaceAll(Fixture("npm9-kv-configurator.cmd"), kScript, script);
}

// The npm 9 shim with other text between "%_prog%" and the script.
std::string WithOptions(std::string_view options) {
  return ReplaceAll(Fixture("npm9-kv-configurator.cmd"), "\"%_prog%\"  \"%dp0%",
                    "\"%_prog%\" " + std::string(options) + " \"%dp0%");
}

TEST(NpmShim, RecognisesTheShimsNpm9AndNpm10Write) {
  for (const std::string name : {"npm9-kv-configurator.cmd", "npm10-kv-configurator.cmd"}) {
    const std::optional<NpmShim> shim = ParseNpmShim(Fixture(name));
    ASSERT_TRUE(shim.has_value()) << name;
    EXPECT_EQ(shim->script, kScript) << name;
    EXPECT_EQ(shim->nodeOptions, std::vector<std::string>{}) << name;
  }
}

TEST(NpmShim, RecognisesWhatCmdShimWritesForOtherScriptsAndPlaces) {
  struct Case {
    std::string name;
    std::string text;
    std::string wantScript;
    std::vector<std::string> wantOptions;
  };
  const std::string global = R"(node_modules\@kv\configurator-cli\bin\kv-configurator.js)";
  const Case cases[] = {
      // npm install -g puts the shim beside node_modules.
      {"global install", WithScript(global), global, {}},
      // "#!/usr/bin/env node --no-warnings  --max-old-space-size=100": cmd-shim
      // keeps the inner blanks as they stand.
      {"options from the #! line",
       WithOptions("--no-warnings  --max-old-space-size=100"),
       kScript,
       {"--no-warnings", "--max-old-space-size=100"}},
      {"options separated by a tab",
       WithOptions("-r\tts-node/register"),
       kScript,
       {"-r", "ts-node/register"}},
      {"Cyrillic script name",
       WithScript(R"(..\x\bin\конфигуратор.js)"),
       R"(..\x\bin\конфигуратор.js)",
       {}},
      // Inside the quotes cmd.exe takes these as they stand.
      {"batch characters in quotes",
       WithScript(R"(..\x\bin\a&b (c)^;=,.js)"),
       R"(..\x\bin\a&b (c)^;=,.js)",
       {}},
      {"a script without extension", WithScript(R"(..\x\cli)"), R"(..\x\cli)", {}},
  };
  for (const Case& c : cases) {
    const std::optional<NpmShim> shim = ParseNpmShim(c.text);
    ASSERT_TRUE(shim.has_value()) << c.name;
    EXPECT_EQ(shim->script, c.wantScript) << c.name;
    EXPECT_EQ(shim->nodeOptions, c.wantOptions) << c.name;
  }
}

TEST(NpmShim, AnythingElseIsNoShim) {
  const std::string npm9 = Fixture("npm9-kv-configurator.cmd");
  // The head cmd-shim writes before the node.exe test, for the variants below
  // that replace everything after it.
  const std::string head = npm9.substr(0, npm9.find("\r\nIF EXIST") + 2);
  struct Case {
    std::string name;
    std::string text;
  };
  const Case cases[] = {
      {"empty file", ""},
      {"npm 9's npm.cmd", Fixture("npm9-npm.cmd")},
      {"npm 10's npm.cmd", Fixture("npm10-npm.cmd")},
      {"hand-written launcher", "@echo off\r\nnode \"%~dp0\\x.js\" %*\r\n"},
      {"hand-written launcher with the shim's last line",
       "@ECHO off\r\nSET dp0=%~dp0\r\n" + npm9.substr(npm9.find("endLocal"))},
      {"LF line ends (cmd-shim always writes CRLF)", ReplaceAll(npm9, "\r\n", "\n")},
      {"one LF line end", ReplaceAll(npm9, "SETLOCAL\r\n", "SETLOCAL\n")},
      {"byte order mark", "\xEF\xBB\xBF" + npm9},
      {"another program when node.exe is missing",
       ReplaceAll(npm9, "_prog=node\"", "_prog=nodejs\"")},
      {"letter case changed", ReplaceAll(npm9, "@ECHO off", "@echo off")},
      {"%DP0%", ReplaceAll(npm9, "IF EXIST \"%dp0%", "IF EXIST \"%DP0%")},
      {"PATHEXT left as it is", ReplaceAll(npm9, "  SET PATHEXT=%PATHEXT:;.JS;=;%\r\n", "")},
      {"a line added at the end", npm9 + "echo done\r\n"},
      {"a blank line added at the end", npm9 + "\r\n"},
      {"no line break after the last line", npm9.substr(0, npm9.size() - 2)},
      {"cut short", npm9.substr(0, npm9.size() / 2)},
      {"only the head", head},
      // "#!/usr/bin/env -S NODE_ENV=x node": the settings would be lost.
      {"environment settings",
       ReplaceAll(npm9, "CALL :find_dp0\r\n", "CALL :find_dp0\r\n@SET NODE_ENV=x\r\n")},
      // "#!/bin/sh": the shim runs sh, not node.
      {"a script for another program",
       ReplaceAll(ReplaceAll(npm9, "%dp0%\\node.exe", "%dp0%\\/bin/sh.exe"), "_prog=node\"",
                  "_prog=/bin/sh\"")},
      // No "#!" line: the shim runs the file itself.
      {"a program run by itself", head + "\"%dp0%\\..\\x\\bin\\c.exe\"   %*\r\n"},
      {"script with a quote", WithScript(R"(..\x\bin\a".js)")},
      {"script with a variable", WithScript(R"(..\x\bin\%USERPROFILE%.js)")},
      {"script with a lone percent sign", WithScript(R"(..\x\bin\50%.js)")},
      {"script with exclamation marks", WithScript(R"(..\x\bin\a!b!.js)")},
      {"script on a drive (no relative path between drives)", WithScript(R"(D:\x\bin\x.js)")},
      {"script with forward slashes", WithScript("../x/bin/x.js")},
      {"script with a wildcard", WithScript(R"(..\x\bin\*.js)")},
      {"script with a redirection", WithScript(R"(..\x\bin\a>b.js)")},
      {"script with a tab", WithScript("..\\x\\bin\\a\tb.js")},
      {"script with a line break", WithScript("..\\x\\bin\\a\r\nb.js")},
      {"script with invalid UTF-8", WithScript("..\\x\\bin\\\xFF.js")},
      {"empty script", WithScript("")},
      {"script with an empty element", WithScript(R"(..\\x\bin\x.js)")},
      {"script rooted", WithScript(R"(\x\bin\x.js)")},
      {"script ending in a separator", WithScript(R"(..\x\bin\)")},
      {"script with a . element", WithScript(R"(..\x\.\x.js)")},
      {"script naming a directory above", WithScript(R"(..\x\..)")},
      {"option with quotes", WithOptions("--title=\"a b\"")},
      {"option with a variable", WithOptions("--x=%PATH%")},
      {"option with an ampersand", WithOptions("--a&b")},
      {"option with an exclamation mark", WithOptions("--a!")},
      {"a blank after the last option", WithOptions("--no-warnings ")},
      {"a blank before the first option", WithOptions(" --no-warnings")},
      {"more than 64 KiB", WithOptions(std::string(70000, 'a'))},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(ParseNpmShim(c.text).has_value()) << c.name;
  }
  // The same options within the limit are fine: the size alone refuses the last case.
  EXPECT_TRUE(ParseNpmShim(WithOptions(std::string(60000, 'a'))).has_value());
}

TEST(NpmShim, ScriptPathIsTheShimsDirectoryJoinedWithTheScript) {
  struct Case {
    std::string shimPath;
    std::string script;
    std::string want;
  };
  const Case cases[] = {
      {R"(C:\pkg\node_modules\.bin\kv-configurator.cmd)", kScript,
       R"(C:\pkg\node_modules\@kv\configurator-cli\bin\kv-configurator.js)"},
      {R"(C:\Users\Иван\AppData\Roaming\npm\kv-configurator.cmd)",
       R"(node_modules\@kv\configurator-cli\bin\kv-configurator.js)",
       R"(C:\Users\Иван\AppData\Roaming\npm\node_modules\@kv\configurator-cli\bin\kv-configurator.js)"},
      {R"(\\host\share\pkg\node_modules\.bin\x.cmd)", R"(..\x\bin\x.js)",
       R"(\\host\share\pkg\node_modules\x\bin\x.js)"},
      {"Z:/work/my pkg/node_modules/.bin/x.cmd", R"(..\x\bin\x.js)",
       R"(Z:\work\my pkg\node_modules\x\bin\x.js)"},
      // Windows drops ".." at the root; so does the join.
      {R"(C:\.bin\x.cmd)", R"(..\..\x.js)", R"(C:\x.js)"},
  };
  for (const Case& c : cases) {
    const NpmShim shim{c.script, {}};
    EXPECT_EQ(platform::NpmShimScriptPath(shim, c.shimPath), c.want) << c.shimPath;
  }
}

}  // namespace
