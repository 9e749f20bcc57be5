// The package and tool inspection against small stand-ins for node and npm:
// shell scripts on a private search path, so every failure mode can be made.
// The same operations run against real npm and a real registry in the
// end-to-end tests.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "errors/errors.h"
#include "platform/env.h"
#include "test_util.h"
#include "usecase/deps/deps_usecase.h"
#include "usecase/deps/outdated_report.h"
#include "usecase/deps/semver.h"

namespace {

using namespace std::chrono_literals;

using usecase::deps::DepsUseCase;
using usecase::deps::SemverMajor;

// SemverMajor is stricter than a plain number parse and looser than full semver. It takes one
// lowercase "v", surrounding white space and a missing minor or patch, but the rest of the text
// must still be well formed.
TEST(DepsSemver, NodeVersionRule) {
  struct Case {
    const char* text;
    // Empty when the text is refused, which keeps a refusal apart from a major of 0. The largest
    // 64-bit value, 18446744073709551615, is still accepted; one more is refused instead of
    // wrapping to 0.
    std::optional<std::uint64_t> major;
  };
  // Leading zeros follow semver: "20.1.0-0" passes because the identifier is a bare zero, while
  // "-01" and "-rc.01" are refused as numeric identifiers with a leading zero.
  const Case cases[] = {
      {"20.0.0", 20},
      {"v20.0.0", 20},
      {"21.1.0", 21},
      {"20", 20},
      {"v20", 20},
      {"20.1", 20},
      {"20.0.0-rc.1", 20},
      {"v20.0.0-rc.1", 20},
      {"  v20.11.1\n", 20},
      {"20.0.0\r\n", 20},
      {"19.9.0", 19},
      {"v19.9.0", 19},
      {"20.0.0+build.5", 20},
      {"20.0.0-alpha-1.0+sha.abc-1", 20},
      {"20.1.0-0", 20},
      {"18446744073709551615.0.0", 18446744073709551615ull},
      {"20.x", std::nullopt},
      {"20.1.0-01", std::nullopt},
      {"20.1.0-rc.01", std::nullopt},
      {"20.0.0.1", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"v", std::nullopt},
      {"V20", std::nullopt},
      {"vv20", std::nullopt},
      {"20.", std::nullopt},
      {".20", std::nullopt},
      {"20.0.0-", std::nullopt},
      {"20.0.0+", std::nullopt},
      {"20.0.0-rc..1", std::nullopt},
      {"20.0.0-rc_1", std::nullopt},
      {"-20", std::nullopt},
      {"node 20", std::nullopt},
      {"20 .0", std::nullopt},
  };
  // The quotes in the failure text make the cases with blanks and line ends readable.
  for (const Case& c : cases) EXPECT_EQ(SemverMajor(c.text), c.major) << "'" << c.text << "'";
}

// DecodeOutdatedReport needs the whole text to be one JSON object (or null) whose entries are
// objects or null, though just the factory's wanted version is taken from it.
TEST(DepsDecode, OutdatedReport) {
  struct Case {
    const char* name;
    // A std::string, not a C string: the case with a NUL byte would otherwise be cut at that byte,
    // leaving valid JSON that decodes without an error.
    std::string text;
    bool ok;
    std::string wanted;
  };
  // Field names match without regard to case, package names do not. A repeated package key
  // replaces the whole entry: the second one holds just "current", so the 1.1.0 of the first is
  // gone. Entries of other packages must have the right type too, so "left-pad":"1.0.0" fails the
  // whole report.
  const Case cases[] = {
      {"empty object", "{}", true, ""},
      {"factory entry",
       R"({"@kv/factory":{"current":"1.0.0","wanted":"1.1.0","latest":"2.0.0","dependent":"x","location":"node_modules/@kv/factory"}})",
       true, "1.1.0"},
      {"wanted equal to current", R"({"@kv/factory":{"current":"1.1.0","wanted":"1.1.0"}})", true,
       "1.1.0"},
      {"capitalised field", R"({"@kv/factory":{"Wanted":"1.2.0"}})", true, "1.2.0"},
      {"package names are exact", R"({"@KV/factory":{"wanted":"9.9.9"}})", true, ""},
      {"other packages only", R"({"left-pad":{"current":"1.0.0","wanted":"1.3.0"}})", true, ""},
      {"null entry", R"({"@kv/factory":null})", true, ""},
      {"null report", "null", true, ""},
      {"later duplicate replaces",
       R"({"@kv/factory":{"wanted":"1.1.0"},"@kv/factory":{"current":"1"}})", true, ""},
      {"nested unknown values", R"({"@kv/factory":{"x":{"wanted":"no"},"wanted":"1.1.0"}})", true,
       "1.1.0"},
      {"empty output", "", false, ""},
      {"NUL byte and text after the json",
       std::string(R"({"@kv/factory":{"wanted":"1.1.0"}})") + '\0' + "npm warn", false, ""},
      {"warning before the json", "npm warn Unknown project config \"foo\".\n{}", false, ""},
      {"array entry", R"({"@kv/factory":[{"wanted":"1.1.0"}]})", false, ""},
      {"string entry", R"({"left-pad":"1.0.0"})", false, ""},
      {"number version", R"({"@kv/factory":{"wanted":1}})", false, ""},
      {"top-level array", "[]", false, ""},
      {"number too large for a double under an ignored key",
       R"({"@kv/factory":{"wanted":"1.1.0","size":1e999},"other":{"n":-1e400}})", true, "1.1.0"},
      {"version too large for a double", R"({"@kv/factory":{"wanted":1e999}})", false, ""},
  };
  for (const Case& c : cases) {
    auto [report, err] = usecase::deps::DecodeOutdatedReport(c.text);
    EXPECT_EQ(!err, c.ok) << c.name << ": " << err.Text();
    // Compared for failed cases as well: an error must leave the version empty, not half filled.
    EXPECT_EQ(report.factoryWanted, c.wanted) << c.name;
    if (!c.ok) {
      EXPECT_FALSE(err.Text().empty()) << c.name;
    }
  }
}

// package.json as getPackageInfo reads it from a real file.
TEST(DepsDecode, PackageJson) {
  struct Case {
    const char* name;
    std::string text;
    std::string wantName;
    std::string wantVersion;
    // The whole error text; empty stands for success, since an error that is not set has an empty
    // text.
    std::string wantErr;
  };
  // In the syntax error case, {"x":1e999,"name":} has its large number at column 6 and the stray
  // brace at column 19. The reported column shows that the number was passed over and parsing went
  // on to the real mistake.
  const Case cases[] = {
      {"name and version", R"({"name":"sample","version":"0.3.1","private":true})", "sample",
       "0.3.1", ""},
      {"null leaves a field empty", R"({"name":null,"version":"1.0.0"})", "", "1.0.0", ""},
      {"number too large for a double under another key",
       R"({"name":"sample","size":1e999,"engines":{"node":[-1E+400]},"version":"0.3.1"})", "sample",
       "0.3.1", ""},
      {"name too large for a double is a number", R"({"name":1e999,"version":"1.0.0"})", "", "",
       "cannot decode a JSON number as the text of \"name\""},
      {"the error is the real one, not the large number", R"({"x":1e999,"name":})", "", "",
       "parse error at line 1, column 19: syntax error while parsing value - unexpected '}'; "
       "expected '[', '{', or a literal"},
      {"top-level array", "[]", "", "", "cannot decode a JSON array as an object"},
  };
  testutil::TempDir dir;
  const DepsUseCase deps(platform::Env::Default());
  for (const Case& c : cases) {
    // The same path is rewritten for each case, so getPackageInfo has to read the file anew on
    // each call; a result kept by path would fail the second case.
    const std::string file = dir / "package.json";
    testutil::WriteFile(file, c.text);
    const DepsUseCase::PackageInfo got = deps.getPackageInfo(file);
    EXPECT_EQ(got.err.Text(), c.wantErr) << c.name;
    EXPECT_EQ(got.name, c.wantName) << c.name;
    // A failure yields no partial result: with "name":1e999 the valid version "1.0.0" is dropped
    // along with the name.
    EXPECT_EQ(got.version, c.wantVersion) << c.name;
  }
}

// The stand-ins are shell scripts; on Windows, npm.cmd, PATHEXT and cmd.exe
// are covered by tests/windows/.
#ifndef _WIN32
// The warning npm 10 prints on its error stream for an unknown .npmrc key.
const std::string kNpmWarning =
    "npm warn Unknown project config \"always-auth\". This will stop working in the next major "
    "version of npm.";

// A private search path holding only the stand-ins a test writes.
class DepsTest : public ::testing::Test {
 protected:
  DepsTest() {
    testutil::MakeDirs(bin_.path());
    const char* path = std::getenv("PATH");
    // getenv returns null when PATH is unset, and a std::string must not be built from null.
    savedPath_ = path != nullptr ? path : "";
    setenv("PATH", bin_.path().c_str(), 1);
  }
  // The environment belongs to the whole process, so later tests would inherit the private path.
  // The body runs before the members are destroyed, so PATH stops naming bin_ while that member
  // still exists.
  ~DepsTest() override { setenv("PATH", savedPath_.c_str(), 1); }

  void Tool(const std::string& name, const std::string& body) {
    const std::string file = bin_ / name;
    testutil::WriteFile(file, "#!/bin/sh\nPATH=/usr/bin:/bin\n" + body);
    chmod(file.c_str(), 0755);
  }
  // Lays out a directory that passes Check's test for a package: src, package.json and meta.json.
  // Without modules there is no node_modules at all, and that absence is what makes Check run npm
  // install; an empty node_modules would not.
  void Package(const std::string& dir, bool withModules) {
    testutil::MakeDirs(dir + "/src");
    testutil::WriteFile(dir + "/package.json", R"({"name":"sample","version":"0.3.1"})");
    testutil::WriteFile(dir + "/meta.json", "{}");
    if (withModules) {
      testutil::MakeDirs(dir + "/node_modules/.bin");
      // An empty file will do, as Check looks for the launcher without running it.
      testutil::WriteFile(dir + "/node_modules/.bin/kv-configurator", "");
      chmod((dir + "/node_modules/.bin/kv-configurator").c_str(), 0755);
      testutil::MakeDirs(dir + "/node_modules/@kv/factory");
      // Stat takes the studio version from this package and the factory version from the one
      // above. They differ, 1.0.2 and 1.0.0, so a mix-up would show.
      testutil::MakeDirs(dir + "/node_modules/@kv/configurator-cli");
      testutil::WriteFile(dir + "/node_modules/@kv/factory/package.json",
                          R"({"name":"@kv/factory","version":"1.0.0"})");
      testutil::WriteFile(dir + "/node_modules/@kv/configurator-cli/package.json",
                          R"({"name":"@kv/configurator-cli","version":"1.0.2"})");
    }
  }

  // The one directory on PATH during a test. Packages go under root_ instead, so nothing in them
  // can be picked up as a tool.
  testutil::TempDir bin_;
  testutil::TempDir root_;
  std::string savedPath_;
  DepsUseCase deps_{platform::Env::Default(), "http://127.0.0.1:9/repository/npm-group"};
};

TEST_F(DepsTest, CheckRefusesWhatIsNoPackage) {
  struct Case {
    const char* name;
    std::vector<std::string> dirs;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"nothing", {}, {}},
      {"no src", {}, {"package.json", "meta.json"}},
      {"no package.json", {"src"}, {"meta.json"}},
      {"no meta.json", {"src"}, {"package.json"}},
  };
  for (const Case& c : cases) {
    // A new directory for each case, since files left from an earlier one could complete the
    // package.
    testutil::TempDir pkg;
    for (const auto& d : c.dirs) testutil::MakeDirs(pkg / d);
    for (const auto& f : c.files) testutil::WriteFile(pkg / f, "{}");
    EXPECT_EQ(deps_.Check(pkg.path()).Text(),
              "неверный путь до пакета '" + pkg.path() + "': не найден package.json")
        << c.name;
  }
  // A path through a file is missing too.
  testutil::WriteFile(root_ / "file", "x");
  // Looking below a regular file fails with "not a directory" instead of "no such file"; Check
  // must treat both as a missing package.
  EXPECT_TRUE(deps_.Check(root_ / "file").Text().starts_with("неверный путь до пакета"));
}

TEST_F(DepsTest, CheckLauncherAndInstall) {
  const std::string launcherText =
      " не найден, проверьте что в зависимостях вашего пакета(или зависимостях зависимостей) "
      "имеется @kv/configurator-cli либо @kv/factory";
  // A plain file named src passes; an existing empty node_modules starts no install.
  const std::string pkg = root_ / "pkg";
  testutil::MakeDirs(pkg + "/node_modules");
  testutil::WriteFile(pkg + "/src", "");
  testutil::WriteFile(pkg + "/package.json", "{}");
  testutil::WriteFile(pkg + "/meta.json", "{}");
  // Leaves a mark in its working directory if it is ever run, so the missing mark below proves
  // that no install was started.
  Tool("npm", "touch \"$PWD/installed\"\n");
  EXPECT_EQ(deps_.Check(pkg).Text(),
            "исполняемый скрипт " + pkg + "/node_modules/.bin/kv-configurator" + launcherText);
  EXPECT_FALSE(testutil::Exists(pkg + "/installed"));

  // Missing node_modules: npm install runs in the package and its launcher counts.
  const std::string fresh = root_ / "fresh";
  Package(fresh, false);
  Tool("npm",
       "[ \"$1\" = install ] || exit 9\n"
       "mkdir -p node_modules/.bin && printf '#!/bin/sh\\n' > node_modules/.bin/kv-configurator\n");
  EXPECT_FALSE(deps_.Check(fresh));
  EXPECT_TRUE(testutil::Exists(fresh + "/node_modules/.bin/kv-configurator"));

  // An install that leaves no launcher.
  const std::string noLauncher = root_ / "no-launcher";
  Package(noLauncher, false);
  // This install exits with 0, so success alone is not enough: Check has to look for the launcher
  // again afterwards.
  Tool("npm", "mkdir node_modules\n");
  EXPECT_EQ(
      deps_.Check(noLauncher).Text(),
      "исполняемый скрипт " + noLauncher + "/node_modules/.bin/kv-configurator" + launcherText);

  // A failed install: npm's output is not part of the error.
  const std::string failing = root_ / "failing";
  Package(failing, false);
  Tool("npm", "echo 'npm ERR! code E404'\nexit 1\n");
  // An exact match, so the E404 line must be absent. UpdateFactoryVersion differs here: it appends
  // what npm printed.
  EXPECT_EQ(deps_.Check(failing).Text(), "ошибка выполнения npm install: exit status 1");

  // No npm at all.
  std::remove((bin_ / "npm").c_str());
  // The failed install created no node_modules, so the same package reaches the install step
  // again, and this time npm cannot even be started.
  const auto err = deps_.Check(failing);
  EXPECT_EQ(err.Text(),
            "ошибка выполнения npm install: exec: \"npm\": executable file not found in $PATH");
}

// The steps report in a fixed order: npm path, node path, node version, npm version, registry
// ping. Each part below repairs the previous failure and breaks the next step, and checks that the
// info keeps what came before the failure and nothing after it.
TEST_F(DepsTest, EnvStatStopsAtTheFirstFailure) {
  // npm missing.
  auto r = deps_.EnvStat();
  EXPECT_EQ(r.err.Text(), "cannot get npm path: exec: \"npm\": executable file not found in $PATH");
  EXPECT_EQ(r.info, state::DepsInfo{});

  // node missing.
  Tool("npm", "exit 0\n");
  r = deps_.EnvStat();
  EXPECT_EQ(r.err.Text(),
            "cannot get node path: exec: \"node\": executable file not found in $PATH");
  EXPECT_EQ(r.info.NpmPath, bin_ / "npm");
  EXPECT_EQ(r.info.NodePath, "");

  // node's version query fails.
  Tool("node", "echo broken; exit 3\n");
  r = deps_.EnvStat();
  EXPECT_EQ(r.err.Text(), "cannot get node version: exit status 3");
  EXPECT_EQ(r.info.NodePath, bin_ / "node");
  // The script did print "broken", but output from a run that failed is not taken as a version.
  EXPECT_EQ(r.info.NodeVersion, "");
  EXPECT_FALSE(r.info.NpmRegistryConnected);

  // npm's version query fails.
  Tool("node", "echo ' v19.9.0 '\n");
  // Anything but --version exits with 0, so the ping would succeed and the error can come from the
  // version query alone.
  Tool("npm", "[ \"$1\" = --version ] && exit 4\nexit 0\n");
  r = deps_.EnvStat();
  EXPECT_EQ(r.err.Text(), "cannot get npm version: exit status 4");
  // The blanks around the output are trimmed and the leading "v" is kept. EnvStat does not judge
  // the version: with this same 19.9.0 the last part below succeeds.
  EXPECT_EQ(r.info.NodeVersion, "v19.9.0");

  // The registry does not answer: the start-up error itself, unwrapped.
  Tool(
      "npm",
      "case \"$1\" in --version) echo 10.2.4;; ping) echo 'npm ERR! network' >&2; exit 1;; esac\n");
  r = deps_.EnvStat();
  // Compares the error itself and not just its text, so callers can recognise it; a wrapping
  // prefix would break that.
  EXPECT_EQ(r.err, errors::ErrNpmRegistryUnavailable());
  EXPECT_EQ(r.info.NpmVersion, "10.2.4");
  EXPECT_FALSE(r.info.NpmRegistryConnected);

  // Everything answers; the ping is asked for the configured registry.
  Tool("npm",
       "case \"$1\" in --version) echo 10.2.4;; ping) [ \"$3\" = "
       "http://127.0.0.1:9/repository/npm-group ] || exit 1;; esac\n");
  // The arguments are "ping --registry <address>", so $3 in the script is the address given to the
  // constructor; any other value makes the ping fail.
  r = deps_.EnvStat();
  EXPECT_FALSE(r.err) << r.err.Text();
  EXPECT_TRUE(r.info.NpmRegistryConnected);
}

// Stat runs the probe, then reads the package's own fields, the studio version, the factory
// version and npm's report. A failing step ends it with an error, but the fields already filled
// stay.
TEST_F(DepsTest, StatFillsWhatItGathered) {
  Tool("node", "echo ' v20.11.1'\n");
  // npm exits with 1 when something is outdated; the report counts all the same.
  Tool("npm",
       "case \"$1\" in\n--version) printf '10.2.4\\n\\n';;\nping) exit 0;;\n"
       "outdated) [ -f node_modules/.outdated ] && cat node_modules/.outdated; exit 1;;\nesac\n");

  const std::string pkg = root_ / "pkg";
  Package(pkg, true);
  testutil::WriteFile(pkg + "/node_modules/.outdated",
                      R"({"@kv/factory":{"current":"1.0.0","wanted":"1.1.0"}})");
  auto r = deps_.Stat(pkg);
  EXPECT_FALSE(r.err) << r.err.Text();
  // The wanted version 1.1.0 comes from the report, 1.0.0 and 1.0.2 from the package.json files
  // under node_modules, and the tool versions lose their blanks and both trailing line ends.
  state::DepsInfo want{"1.0.0",       "1.1.0",    "1.0.2",      "sample", "0.3.1",
                       bin_ / "node", "v20.11.1", bin_ / "npm", "10.2.4", true};
  EXPECT_EQ(r.info, want);

  // npm prints a warning before the report.
  testutil::WriteFile(pkg + "/node_modules/.outdated", "npm warn config\n{}");
  r = deps_.Stat(pkg);
  EXPECT_TRUE(r.err.Text().starts_with("cannot fetch available factory version: ")) << r.err.Text();
  // The installed version was read before the report failed to decode, so it is kept.
  EXPECT_EQ(r.info.FactoryVersion, "1.0.0");
  EXPECT_EQ(r.info.FactoryAvailableVersion, "");

  // Nothing outdated.
  testutil::WriteFile(pkg + "/node_modules/.outdated", "{}");
  r = deps_.Stat(pkg);
  EXPECT_FALSE(r.err);
  // An empty available version with no error means that npm had nothing to report for the factory,
  // even though npm exited with 1.
  EXPECT_EQ(r.info.FactoryAvailableVersion, "");

  // No node_modules: the package's own fields only.
  const std::string bare = root_ / "bare";
  Package(bare, false);
  r = deps_.Stat(bare);
  // The report is empty here as well, which would be a decoding error of its own. The missing
  // studio package is reported because its step comes first.
  EXPECT_EQ(r.err.Text(), "cannot get Kovral.Studio version: open " + bare +
                              "/node_modules/@kv/configurator-cli/package.json: no such file or "
                              "directory");
  EXPECT_EQ(r.info.PacketName, "sample");
  EXPECT_EQ(r.info.PacketVersion, "0.3.1");
  EXPECT_EQ(r.info.StudioVersion, "");
  EXPECT_EQ(r.info.FactoryVersion, "");

  // A broken package.json: no package fields.
  for (const std::string& text : {std::string(""), std::string("{\"name\":"), std::string("[]"),
                                  std::string(R"({"name":5})")}) {
    testutil::WriteFile(bare + "/package.json", text);
    r = deps_.Stat(bare);
    EXPECT_TRUE(r.err.Text().starts_with("cannot get packet information: ")) << text;
    // The prefix must be followed by a reason; the parser's own wording is left open.
    EXPECT_GT(r.err.Text().size(), std::string("cannot get packet information: ").size()) << text;
    EXPECT_EQ(r.info.PacketName, "") << text;
    // The probe had finished before package.json was read, so its results survive the failure.
    EXPECT_TRUE(r.info.NpmRegistryConnected);
  }

  // A probe failure comes back unchanged, with no package fields.
  Tool("npm", "case \"$1\" in --version) echo 10.2.4;; ping) exit 1;; esac\n");
  r = deps_.Stat(pkg);
  EXPECT_EQ(r.err, errors::ErrNpmRegistryUnavailable());
  // The package.json of this package is valid, so the empty name shows that no package field is
  // filled in once the probe has failed.
  EXPECT_EQ(r.info.PacketName, "");
}

TEST_F(DepsTest, UpdateFactoryVersion) {
  const std::string pkg = root_ / "pkg";
  Package(pkg, true);
  Tool("npm", "echo \"$@\" > args\nexit 0\n");
  EXPECT_FALSE(deps_.UpdateFactoryVersion(pkg));
  EXPECT_EQ(testutil::ReadFile(pkg + "/args"), "update @kv/factory --save\n");

  Tool("npm", "echo 'npm ERR! code ETARGET'\necho 'npm ERR! notarget' >&2\nexit 1\n");
  // Both streams follow the exit status in the order they were written: standard output first
  // here, and the error stream first in WarningsOnTheErrorStreamLeaveTheVersionsReadable.
  EXPECT_EQ(deps_.UpdateFactoryVersion(pkg).Text(),
            "ошибка обновления версии зависимого пакета @kv/factory: exit status 1\n"
            "npm ERR! code ETARGET\nnpm ERR! notarget\n");
}

// The tool leaving while npm installs: the install it let begin ends first,
// then nothing that changes dependencies begins.
TEST_F(DepsTest, LeavingWaitsForTheInstallUnderWay) {
  // Shared between the use case and the test, which calls Leave on it. It is declared before deps
  // so that it outlives it.
  usecase::deps::DependencyChanges changes;
  DepsUseCase deps(platform::Env::Default(), changes);
  const std::string pkg = root_ / "pkg";
  Package(pkg, false);
  const std::string gate = root_ / "gate";
  testutil::WriteFile(gate, "");
  // Each run adds its arguments as a line to npm-runs before waiting at the gate. The file
  // therefore tells when npm has started and, at the end, how often it ran. The launcher appears
  // only after the gate is gone, so it marks the end of the install.
  Tool("npm", "echo \"$@\" >> \"" + root_.path() +
                  "/npm-runs\"\n"
                  "while [ -f \"" +
                  gate +
                  "\" ]; do sleep 0.01; done\n"
                  "mkdir -p node_modules/.bin && : > node_modules/.bin/kv-configurator\n");
  auto check = std::async(std::launch::async, [&] { return deps.Check(pkg); });
  // Leave must come while npm is running; called earlier, it would keep the install from beginning
  // at all.
  ASSERT_TRUE(testutil::PollUntil([&] { return testutil::Exists(root_ / "npm-runs"); }));

  auto leave = std::async(std::launch::async, [&] {
    changes.Leave();
    // Looked up on the leaving thread as soon as Leave returns, so the answer shows the state at
    // that moment and not some time later.
    return testutil::Exists(pkg + "/node_modules/.bin/kv-configurator");
  });
  // Catches a Leave that returned at once. It cannot fail by chance, because the gate still holds
  // npm; the firm proof of the order is the value taken below.
  EXPECT_NE(leave.wait_for(0s), std::future_status::ready) << "left during the install";
  std::remove(gate.c_str());
  EXPECT_TRUE(leave.get()) << "left before the install had ended";
  // Installed, but the tool is leaving: no pass is to follow.
  EXPECT_EQ(check.get().Text(), "the tool is leaving");

  const std::string other = root_ / "other";
  Package(other, false);
  // The package has no node_modules, so Check would have to install, which is now refused with an
  // error; the update after it is refused the same way.
  EXPECT_TRUE(deps.Check(other));
  EXPECT_TRUE(deps.UpdateFactoryVersion(pkg));
  // The gate is gone, so another run would have finished and left a second line. One line means
  // npm was started once.
  EXPECT_EQ(testutil::ReadFile(root_ / "npm-runs"), "install\n") << "npm ran after leaving";
}

// Forwards every run and keeps each command's outcome by its first word.
class OutcomeLog : public platform::EnvWrapper {
 public:
  OutcomeLog() : EnvWrapper(platform::Env::Default()) {}
  // The run itself happens outside the lock. Holding mu_ meanwhile would force the children to run
  // one after another, the very thing the test below checks for.
  platform::ProcessOutcome Run(const platform::ProcessSpec& spec) override {
    platform::ProcessOutcome outcome = EnvWrapper::Run(spec);
    std::lock_guard lock(mu_);
    // The key is the program and its first argument, such as "npm outdated", so each run needs at
    // least one argument. A later run of the same command overwrites the earlier outcome; success
    // is kept as an empty text.
    errors_[spec.program + " " + spec.args.front()] = outcome.err.Text();
    return outcome;
  }
  // Returns a copy made under the lock, so the caller can read it while runs go on.
  std::map<std::string, std::string> Errors() {
    std::lock_guard lock(mu_);
    return errors_;
  }

 private:
  // Guards errors_, since Run is called from several threads.
  std::mutex mu_;
  std::map<std::string, std::string> errors_;
};

// The probe's children and npm's outdated report run side by side; their
// results are taken in order, and once a step fails the later children are
// ended and what they would have said is dropped.
TEST_F(DepsTest, InspectionChildrenRunSideBySide) {
  OutcomeLog env;
  const DepsUseCase deps(env, "http://127.0.0.1:9/repository/npm-group");
  const std::string pkg = root_ / "pkg";
  Package(pkg, true);
  const std::string gate = root_ / "gate";
  // Each child leaves a mark named after its tool and first argument, then waits for the gate to
  // go. "node --version" gives "node---version" and "npm ping" gives "npm-ping".
  const std::string hold = "touch \"" + root_.path() + "/$(basename \"$0\")-$1\"\n" +
                           "while [ -f \"" + gate + "\" ]; do sleep 0.01; done\n";
  Tool("node", hold + "echo v20.11.1\n");
  Tool("npm", hold +
                  "case \"$1\" in\n--version) echo 10.2.4;;\n"
                  "outdated) echo '{\"@kv/factory\":{\"wanted\":\"1.1.0\"}}'; exit 1;;\nesac\n");

  // The gate has to exist before Stat starts, or the children would pass straight through and
  // never be seen waiting together.
  testutil::WriteFile(gate, "");
  auto stat = std::async(std::launch::async, [&] { return deps.Stat(pkg); });
  // While the gate stands no child can finish, so all four marks can appear only if all four were
  // started without waiting for one another. A Stat that ran them in turn would stop at its first
  // mark.
  const bool together = testutil::PollUntil([&] {
    for (const char* name : {"node---version", "npm---version", "npm-ping", "npm-outdated"}) {
      if (!testutil::Exists(root_ / name)) return false;
    }
    return true;
  });
  // Opened before the result is judged, so that the children can finish and stat.get() returns
  // even when the poll gave up.
  std::remove(gate.c_str());
  EXPECT_TRUE(together) << "the children ran one after another";
  const DepsUseCase::Info r = stat.get();
  EXPECT_FALSE(r.err) << r.err.Text();
  const state::DepsInfo want{"1.0.0",       "1.1.0",    "1.0.2",      "sample", "0.3.1",
                             bin_ / "node", "v20.11.1", bin_ / "npm", "10.2.4", true};
  EXPECT_EQ(r.info, want);

  // node fails at once while npm's children are held: they are ended.
  testutil::WriteFile(gate, "");
  Tool("node", "exit 3\n");
  // Called on this thread with the gate still closed: npm's children would loop on, so a prompt
  // return depends on Stat ending them.
  const DepsUseCase::Info failed = deps.Stat(pkg);
  std::remove(gate.c_str());
  EXPECT_EQ(failed.err.Text(), "cannot get node version: exit status 3");
  // Just the two tool paths, which are found before any child's result is taken.
  const state::DepsInfo partial{"", "", "", "", "", bin_ / "node", "", bin_ / "npm", "", false};
  EXPECT_EQ(failed.info, partial);
  const auto errors = env.Errors();
  for (const char* command : {"npm --version", "npm ping", "npm outdated"}) {
    // The first Stat logged these same commands as they ran to their end, so "signal: killed" can
    // only come from the second one.
    EXPECT_EQ(errors.contains(command) ? errors.at(command) : "not run", "signal: killed")
        << command;
  }
}

TEST_F(DepsTest, WarningsOnTheErrorStreamLeaveTheVersionsReadable) {
  // If the two streams were merged, the version would begin with this warning and the exact
  // comparison below would fail.
  Tool("node", "echo '(node:42) ExperimentalWarning: something' >&2\necho v20.11.1\n");
  // The warning comes out for every subcommand, so the version and the report are both put to the
  // test. A report with such a line before the JSON does not decode.
  Tool("npm",
       "echo '" + kNpmWarning +
           "' >&2\n"
           "case \"$1\" in\n"
           "--version) echo 10.2.4;;\n"
           "ping) exit 0;;\n"
           // npm exits with 1 when something is outdated.
           "outdated) echo '{\"@kv/factory\":{\"current\":\"1.0.0\",\"wanted\":\"1.1.0\"}}'; "
           "exit 1;;\n"
           "update) echo 'npm ERR! code ETARGET'; exit 1;;\n"
           "esac\n");
  const std::string pkg = root_ / "pkg";
  Package(pkg, true);
  const DepsUseCase deps(platform::Env::Default(), "http://127.0.0.1:9/repository/npm-group");
  const DepsUseCase::Info r = deps.Stat(pkg);
  EXPECT_FALSE(r.err) << r.err.Text();
  const state::DepsInfo want{"1.0.0",       "1.1.0",    "1.0.2",      "sample", "0.3.1",
                             bin_ / "node", "v20.11.1", bin_ / "npm", "10.2.4", true};
  EXPECT_EQ(r.info, want);

  // A failed update still shows both of npm's streams.
  EXPECT_EQ(deps.UpdateFactoryVersion(pkg).Text(),
            "ошибка обновления версии зависимого пакета @kv/factory: exit status 1\n" +
                kNpmWarning + "\nnpm ERR! code ETARGET\n");
}

// Forwards every run to the real runner and notes each command's deadline;
// the one command a test names gets a deadline of 0.3 s instead of its own,
// so its stand-in, which hangs, is ended soon.
class ShortDeadline : public platform::EnvWrapper {
 public:
  // The argument is matched as the beginning of the joined command line, so "npm ping" also covers
  // the registry arguments that follow. A text that begins no command, such as "none", leaves
  // every deadline as it is.
  explicit ShortDeadline(std::string hanging)
      : EnvWrapper(platform::Env::Default()), hanging_(std::move(hanging)) {}

  platform::ProcessOutcome Run(const platform::ProcessSpec& spec) override {
    std::string command = spec.program;
    for (const std::string& a : spec.args) command += " " + a;
    platform::ProcessSpec changed = spec;
    {
      // The lock covers just the note and is released before the run, so children started from
      // several threads still overlap.
      std::lock_guard lock(mu_);
      // Notes the deadline the caller asked for, not the shortened one.
      deadlines_[command] = spec.timeout;
    }
    // A command that came without a deadline does not get one here. It would hang and be noticed
    // by the test, instead of being rescued by this wrapper.
    if (command.starts_with(hanging_) && spec.timeout > 0ms) changed.timeout = 300ms;
    return EnvWrapper::Run(changed);
  }

  // A copy taken under the lock, as in OutcomeLog.
  std::map<std::string, std::chrono::milliseconds> deadlines() {
    std::lock_guard lock(mu_);
    return deadlines_;
  }

 private:
  std::string hanging_;
  std::mutex mu_;
  std::map<std::string, std::chrono::milliseconds> deadlines_;
};

// Three calls cover all the commands: Stat runs the two version queries, the ping and the report,
// Check on the package without modules runs the install, and the update runs last.
TEST_F(DepsTest, EveryNpmCommandHasADeadline) {
  Tool("node", "echo v20.11.1\n");
  Tool("npm",
       "case \"$1\" in\n--version) echo 10.2.4;;\nping) exit 0;;\noutdated) echo '{}';;\n"
       "install) mkdir -p node_modules/.bin && : > node_modules/.bin/kv-configurator && "
       "chmod +x node_modules/.bin/kv-configurator;;\nesac\n");
  const std::string pkg = root_ / "pkg";
  Package(pkg, true);
  const std::string fresh = root_ / "fresh";
  Package(fresh, false);
  ShortDeadline env("none");
  const DepsUseCase deps(env, "http://127.0.0.1:9/repository/npm-group");
  EXPECT_FALSE(deps.Stat(pkg).err);
  EXPECT_FALSE(deps.Check(fresh));
  EXPECT_FALSE(deps.UpdateFactoryVersion(pkg));
  const std::map<std::string, std::chrono::milliseconds> want = {
      {"node --version", 20s},
      {"npm --version", 20s},
      {"npm ping --registry http://127.0.0.1:9/repository/npm-group", 20s},
      {"npm outdated --json", 60s},
      {"npm install", 10min},
      {"npm update @kv/factory --save", 10min},
  };
  // The maps must be equal, so a command added to the use case fails here until its deadline is
  // listed.
  EXPECT_EQ(env.deadlines(), want);
}

TEST_F(DepsTest, AHangingCommandIsEndedAndNamed) {
  // Each stand-in answers at once, except for the command under test, which
  // says something, notes its process id and hangs.
  const std::string hang =
      "hang() { echo \"working on $1\"; echo $$ > \"$PIDFILE\"; exec sleep 60; }\n";
  // hang ends in exec, so the shell becomes the sleep and the noted process id is that of the
  // sleeping process; the answer after it is never reached. install and update hang without asking
  // $HANG because no other case runs them.
  const std::string npm = hang +
                          "case \"$1\" in\n"
                          "--version) [ \"$HANG\" = npm-version ] && hang version; echo 10.2.4;;\n"
                          "ping) [ \"$HANG\" = ping ] && hang ping; exit 0;;\n"
                          "outdated) [ \"$HANG\" = outdated ] && hang outdated; echo '{}';;\n"
                          "install) hang install;;\n"
                          "update) hang update;;\n"
                          "esac\n";
  const std::string pkg = root_ / "pkg";
  Package(pkg, true);
  const std::string fresh = root_ / "fresh";
  Package(fresh, false);

  struct Case {
    const char* hang;  // $HANG for the stand-ins
    std::string command;
    // Brings calls with different result types down to the error alone.
    std::function<common::Error(const DepsUseCase&)> call;
    std::string wantErr;
    std::string output;  // what the stand-in said, when it got to say it
  };
  // A ping that runs out of time gives the same registry error as one that is refused, so that
  // case names no command. In the others the full command line appears, with the 300 ms written as
  // 0.3 s.
  const Case cases[] = {
      {"node-version", "node --version", [](const DepsUseCase& d) { return d.EnvStat().err; },
       "cannot get node version: node --version: timed out after 0.3 s", ""},
      {"npm-version", "npm --version", [](const DepsUseCase& d) { return d.EnvStat().err; },
       "cannot get npm version: npm --version: timed out after 0.3 s", ""},
      {"ping", "npm ping", [](const DepsUseCase& d) { return d.EnvStat().err; },
       errors::ErrNpmRegistryUnavailable().Text(), ""},
      {"outdated", "npm outdated", [&](const DepsUseCase& d) { return d.Stat(pkg).err; },
       "cannot fetch available factory version: npm outdated --json: timed out after 0.3 s", ""},
      {"install", "npm install", [&](const DepsUseCase& d) { return d.Check(fresh); },
       "ошибка выполнения npm install: npm install: timed out after 0.3 s", ""},
      // The output that came before the deadline stays part of the error.
      {"update", "npm update", [&](const DepsUseCase& d) { return d.UpdateFactoryVersion(pkg); },
       "ошибка обновления версии зависимого пакета @kv/factory: npm update @kv/factory --save: "
       "timed out after 0.3 s\n",
       "working on update\n"},
  };
  for (const Case& c : cases) {
    // One file per case, so a process id left by an earlier case cannot be mistaken for the
    // current one.
    const std::string pidFile = root_ / (std::string(c.hang) + ".pid");
    setenv("HANG", c.hang, 1);
    setenv("PIDFILE", pidFile.c_str(), 1);
    Tool("node", hang + "[ \"$HANG\" = node-version ] && hang node\necho v20.11.1\n");
    Tool("npm", npm);
    ShortDeadline env(c.command);
    const DepsUseCase deps(env, "http://127.0.0.1:9/repository/npm-group");
    // Runs on its own thread so that this one can stop waiting; a direct call would block for as
    // long as the command hangs.
    auto call = std::async(std::launch::async, [&] { return c.call(deps); });
    // Far beyond the 0.3 s deadline however loaded the machine; far below the
    // stand-in's minute.
    if (call.wait_for(20s) != std::future_status::ready) {
      ADD_FAILURE() << c.hang << ": not ended within 20 s";
      if (const std::optional<std::string> pid = testutil::ReadFile(pidFile)) {
        kill(static_cast<pid_t>(std::atol(pid->c_str())), SIGKILL);
      }
      call.wait();
      continue;
    }
    const std::string got = call.get().Text();
    EXPECT_TRUE(got == c.wantErr || got == c.wantErr + c.output) << c.hang << ": " << got;
  }
  // The fixture restores PATH alone, so these two must be removed here to keep them from later
  // tests.
  unsetenv("HANG");
  unsetenv("PIDFILE");
}

#endif  // _WIN32

}  // namespace
