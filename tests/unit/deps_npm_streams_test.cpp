// What npm prints on its error stream (warnings about an .npmrc key it does
// not know, say) stays out of what the tool decodes, and a node or npm run
// that hangs is ended at its deadline with an error naming the command. The
// stand-ins for node and npm are shell scripts on a private search path, run
// by the real runner.
#include <gtest/gtest.h>

#ifndef _WIN32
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

namespace {

using namespace std::chrono_literals;
using usecase::deps::DepsUseCase;

// The warning npm 10 prints on its error stream for an unknown .npmrc key.
const std::string kNpmWarning =
    "npm warn Unknown project config \"always-auth\". This will stop working in the next major "
    "version of npm.";

class DepsStreamsTest : public ::testing::Test {
 protected:
  DepsStreamsTest() {
    testutil::MakeDirs(bin_.path());
    const char* path = std::getenv("PATH");
    savedPath_ = path != nullptr ? path : "";
    setenv("PATH", bin_.path().c_str(), 1);
  }
  ~DepsStreamsTest() override { setenv("PATH", savedPath_.c_str(), 1); }

  void Tool(const std::string& name, const std::string& body) {
    const std::string file = bin_ / name;
    testutil::WriteFile(file, "#!/bin/sh\nPATH=/usr/bin:/bin\n" + body);
    chmod(file.c_str(), 0755);
  }
  void Package(const std::string& dir, bool withModules) {
    testutil::MakeDirs(dir + "/src");
    testutil::WriteFile(dir + "/package.json", R"({"name":"sample","version":"0.3.1"})");
    testutil::WriteFile(dir + "/meta.json", "{}");
    if (!withModules) return;
    testutil::MakeDirs(dir + "/node_modules/.bin");
    testutil::WriteFile(dir + "/node_modules/.bin/kv-configurator", "");
    chmod((dir + "/node_modules/.bin/kv-configurator").c_str(), 0755);
    testutil::MakeDirs(dir + "/node_modules/@kv/factory");
    testutil::MakeDirs(dir + "/node_modules/@kv/configurator-cli");
    testutil::WriteFile(dir + "/node_modules/@kv/factory/package.json",
                        R"({"name":"@kv/factory","version":"1.0.0"})");
    testutil::WriteFile(dir + "/node_modules/@kv/configurator-cli/package.json",
                        R"({"name":"@kv/configurator-cli","version":"1.0.2"})");
  }

  testutil::TempDir bin_;
  testutil::TempDir root_;
  std::string savedPath_;
};

TEST_F(DepsStreamsTest, WarningsOnTheErrorStreamLeaveTheVersionsReadable) {
  Tool("node", "echo '(node:42) ExperimentalWarning: something' >&2\necho v20.11.1\n");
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
  explicit ShortDeadline(std::string hanging)
      : EnvWrapper(platform::Env::Default()), hanging_(std::move(hanging)) {}

  platform::ProcessOutcome Run(const platform::ProcessSpec& spec) override {
    std::string command = spec.program;
    for (const std::string& a : spec.args) command += " " + a;
    platform::ProcessSpec changed = spec;
    {
      std::lock_guard lock(mu_);
      deadlines_[command] = spec.timeout;
    }
    if (command.starts_with(hanging_) && spec.timeout > 0ms) changed.timeout = 300ms;
    return EnvWrapper::Run(changed);
  }

  std::map<std::string, std::chrono::milliseconds> deadlines() {
    std::lock_guard lock(mu_);
    return deadlines_;
  }

 private:
  std::string hanging_;
  std::mutex mu_;
  std::map<std::string, std::chrono::milliseconds> deadlines_;
};

TEST_F(DepsStreamsTest, EveryNpmCommandHasADeadline) {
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
  EXPECT_EQ(env.deadlines(), want);
}

TEST_F(DepsStreamsTest, AHangingCommandIsEndedAndNamed) {
  // Each stand-in answers at once, except for the command under test, which
  // says something, notes its process id and hangs.
  const std::string hang =
      "hang() { echo \"working on $1\"; echo $$ > \"$PIDFILE\"; exec sleep 60; }\n";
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
    std::function<common::Error(const DepsUseCase&)> call;
    std::string wantErr;
    std::string output;  // what the stand-in said, when it got to say it
  };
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
    const std::string pidFile = root_ / (std::string(c.hang) + ".pid");
    setenv("HANG", c.hang, 1);
    setenv("PIDFILE", pidFile.c_str(), 1);
    Tool("node", hang + "[ \"$HANG\" = node-version ] && hang node\necho v20.11.1\n");
    Tool("npm", npm);
    ShortDeadline env(c.command);
    const DepsUseCase deps(env, "http://127.0.0.1:9/repository/npm-group");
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
  unsetenv("HANG");
  unsetenv("PIDFILE");
}

}  // namespace

#endif  // _WIN32
