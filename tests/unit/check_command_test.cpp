// `check` end to end: real packages whose configurator is a shell script, the
// window's own locator and validation status, the report formats, and the
// console program as a child process (exit statuses, Ctrl+C, its libraries).
// The configurator stand-in is a POSIX shell script, so these run on Linux;
// the Windows console program is tested through cmd.exe in its own stage.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/check_command.h"
#include "cli/report_formats.h"
#include "common/mask.h"
#include "config/settings_file.h"
#include "config/stored_password.h"
#include "config/sync_config_provider.h"
#include "nlohmann/json.hpp"
#include "test_doubles.h"
#include "test_util.h"
#include "usecase/lock/package_lock.h"

namespace {

using testutil::TempDir;

// Prints .out, records what it was handed in .seen, says it started in .pid,
// waits while .gate exists and exits with the code in .exit.
constexpr const char kConfigurator[] = R"sh(#!/bin/sh
d="$RESOURCES_PATH"
printf '%s\n%s\n%s\n%s\n%s\n' "$RESOURCES_PATH" "$ENV_NAME" "$REDIS_SENTINELS" \
  "$REDIS_SENTINEL_MASTER" "$REDIS_SENTINEL_PASSWORD" > "$d/.seen"
[ -f "$d/.out" ] && cat "$d/.out"
[ -f "$d/.print-password" ] && echo "connecting with $REDIS_SENTINEL_PASSWORD"
echo $$ > "$d/.pid.tmp" && mv "$d/.pid.tmp" "$d/.pid"
i=0
while [ -f "$d/.gate" ]; do
  i=$((i + 1)); [ "$i" -gt 6000 ] && exit 97
  sleep 0.01
done
exit "$(cat "$d/.exit" 2>/dev/null || echo 0)"
)sh";

// A form whose second field's name sits at line 5, column 14.
constexpr const char kForm[] =
    "{\n"
    "  \"title\": \"Заказ\",\n"
    "  \"fields\": [\n"
    "    {\"name\": \"a\"},\n"
    "    {\"name\": \"b\"}\n"
    "  ]\n"
    "}\n";

// Builds one finding by plain concatenation, without escaping, so an argument holding a quote or
// backslash must come already JSON-escaped, as in the password masking test.
std::string Finding(const std::string& path, const std::string& message, const std::string& level,
                    const std::string& file = "src/forms/order.json") {
  return R"({"resourceType":"form","resourcePath":")" + file + R"(","path":")" + path +
         R"(","message":")" + message + R"(","level":")" + level + R"("})";
}

// Wraps findings as the configurator prints them. The comma goes before each finding but the
// first, so two findings give "a,b" and an empty list gives a valid empty array.
std::string Report(const std::vector<std::string>& findings) {
  std::string out = R"({"message":"Ошибка валидации ресурсов","validationErrors":[)";
  for (std::size_t i = 0; i < findings.size(); ++i) out += (i ? "," : "") + findings[i];
  return out + "]}\n";
}

// What the configurator was handed: path, env, DSN, master, password.
std::vector<std::string> SeenIn(const std::string& pkg) {
  // A missing .seen gives an empty list, which differs from a run with an empty password: the
  // script ends the password with a newline too, so that run still gives five lines, the last one
  // empty.
  std::vector<std::string> lines;
  std::istringstream in(testutil::ReadFile(pkg + "/.seen").value_or(""));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A package at <work>/pkg with a configurator launcher installed.
void MakePackage(const std::string& pkg, bool withModules = true) {
  // Calling this on an existing package rewrites its files, which is how a test restores a removed
  // meta.json. The control files .out, .exit and .gate and the recorded .seen are left as they
  // were.
  testutil::MakeDirs(pkg + "/src/forms");
  testutil::WriteFile(pkg + "/src/forms/order.json", kForm);
  testutil::WriteFile(pkg + "/package.json", R"({"name":"sample","version":"0.3.1"})");
  testutil::WriteFile(pkg + "/meta.json", "{}");
  if (withModules) {
    testutil::MakeDirs(pkg + "/node_modules/.bin");
    testutil::WriteFile(pkg + "/node_modules/.bin/kv-configurator", kConfigurator);
    // The launcher is a script started by its path, so it needs the execute bit.
    testutil::SetMode(pkg + "/node_modules/.bin/kv-configurator", 0755);
  }
}

// node and npm answered in-process (the probe's children, npm install),
// the configurator run for real; the process's variables, its terminal and
// every write the check makes seen by the test.
class StubEnv : public platform::EnvWrapper {
 public:
  // Calls that are not overridden below go through to the target, which in the fixture is the
  // in-memory credential store over the temporary user directory.
  explicit StubEnv(platform::Env& target) : EnvWrapper(target) {}

  common::Result<std::string> LookPath(const std::string& program) override {
    // Nothing has to exist at these paths, because Run recognises both programs by their bare
    // names.
    if (program == "node" || program == "npm") return {"/usr/bin/" + program, {}};
    return EnvWrapper::LookPath(program);
  }
  platform::ProcessOutcome Run(const platform::ProcessSpec& spec) override {
    // The command line joined with spaces, such as "npm --version". The comparisons below take it
    // whole, except for ping, which is matched by its start so that further arguments may follow.
    std::string line = spec.program;
    for (const auto& a : spec.args) line += " " + a;
    {
      // Held for the push alone. The configurator run below can last as long as its gate file
      // exists, and a lock kept that long would block every other recording call.
      std::lock_guard lock(mu);
      calls.push_back(line);
    }
    if (spec.program == "node") return {nodeVersion + "\n", {}, 0};
    // Whatever is neither node nor npm, the configurator above all, runs as a real child process.
    if (spec.program != "npm") return EnvWrapper::Run(spec);
    if (line == "npm --version") return {"10.2.4\n", {}, 0};
    if (line.rfind("npm ping", 0) == 0) {
      if (registryDown) return {"", common::Error::New("exit status 1"), 1};
      return {"", {}, 0};
    }
    if (line == "npm install") {
      // The text is both streamed and returned, as from a real child; a caller that shows progress
      // gets it through onOutput.
      if (spec.onOutput) spec.onOutput("added 1 package\n");
      if (installFails) return {"added 1 package\n", common::Error::New("exit status 1"), 1};
      // The effect of a successful install: the package is written again with its node_modules, so
      // the check can go on to find and start the configurator.
      MakePackage(spec.workDir);
      return {"added 1 package\n", {}, 0};
    }
    // An npm command the stub does not know fails, so a new call made by the check shows up as a
    // failing test and not as a silent success.
    return {"", common::Error::New("exit status 1"), 1};
  }
  std::optional<std::string> EnvironmentVariable(const std::string& name) override {
    // Keeps an unset variable (nullopt) apart from one set to an empty string; the NO_COLOR test
    // depends on the difference.
    const auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  }
  bool IsTerminal(platform::StandardStream stream) override {
    // Standard error is not reported as a terminal even when the flag is set, so the flag speaks
    // for standard output alone.
    return terminal && stream == platform::StandardStream::kOutput;
  }
  common::Error WriteFileAtomic(const std::string& path, const std::string& bytes,
                                unsigned mode) override {
    {
      // Recorded before the call is passed on, so an attempt that then fails is listed as well.
      std::lock_guard lock(mu);
      written.push_back(path);
    }
    return EnvWrapper::WriteFileAtomic(path, bytes, mode);
  }
  common::Error MakeDirs(const std::string& path, unsigned mode) override {
    {
      std::lock_guard lock(mu);
      written.push_back(path);
    }
    return EnvWrapper::MakeDirs(path, mode);
  }
  common::Error StoreSecret(const std::string& key, const std::string& secret) override {
    {
      std::lock_guard lock(mu);
      // The prefix keeps secrets apart from files, since a settings file's path serves as the key
      // of its password.
      written.push_back("secret:" + key);
    }
    return EnvWrapper::StoreSecret(key, secret);
  }

  std::string nodeVersion = "v20.11.1";
  bool registryDown = false;
  bool installFails = false;
  bool terminal = false;
  std::map<std::string, std::string> vars;
  // Guards the two lists below. The fields above are set by the test before a run, and the tests
  // read the lists after it has returned.
  std::mutex mu;
  std::vector<std::string> calls;
  std::vector<std::string> written;
};

// What a check may write besides its report: the package's lock (its
// .kv-workspace folder with the folder's .gitignore, and the lock file).
std::vector<std::string> WithoutTheLock(std::vector<std::string> paths, const std::string& pkg) {
  const std::string folder = pkg + "/.kv-workspace";
  for (const std::string& lockPath :
       {folder, folder + "/.gitignore", folder + "/" + usecase::lock::kLockFileName}) {
    // Removes every equal entry and accepts an absent one, so the same filter suits the recorded
    // writes and a directory listing. Anything else inside the folder, such as a settings file,
    // stays in the list and fails the caller's comparison.
    std::erase(paths, lockPath);
  }
  return paths;
}

// What one run of the check gave. The initial -1 matches none of the expected statuses, so a
// result that was never filled in cannot pass.
struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the check in-process with <work> as its working directory and the package one level below,
// which is why reported paths begin with "pkg/". All files lie in a temporary directory of the
// test's own.
class CheckTest : public testing::Test {
 protected:
  CheckTest() { MakePackage(pkg); }

  // The output streams are new for each call, but the stub is shared, so its recorded calls and
  // writes add up over several runs in one test.
  Result Run(cli::CheckOptions options, cli::CheckInterrupt* interrupt = nullptr) {
    std::ostringstream out, err;
    cli::CheckContext context{&stub, work, "dsn-default:26379", "", "http://registry.test/"};
    Result r;
    r.status = cli::RunCheck(context, options, out, err, interrupt);
    r.out = out.str();
    r.err = err.str();
    return r;
  }
  // The package by its absolute path, as most cases give it.
  cli::CheckOptions AtPackage() {
    cli::CheckOptions o;
    o.path = pkg;
    return o;
  }
  // The settings file in the working directory, its password in the store.
  void StoreSettings(const config::SyncConfiguration& conf) {
    const std::string file = work + "/.kv-workspace/" + config::kSettingsFileName;
    testutil::MakeDirs(work + "/.kv-workspace");
    // The file is written with an empty password; the real one goes to the credential store below.
    config::SyncConfiguration onDisk = conf;
    onDisk.RedisPassword.clear();
    testutil::WriteFile(file, config::EncodeSettingsFile(onDisk));
    // The key is the settings file's path, and the secret carries the DSN and master it was
    // entered for, so the check can tell when it belongs to another server. Storing through
    // credentials and not through the stub keeps this step out of the recorded writes. A failed
    // ASSERT leaves this helper only, not the calling test.
    ASSERT_FALSE(credentials.StoreSecret(
        file, config::EncodeStoredPassword({conf.RedisDsn, conf.RedisMaster, conf.RedisPassword})));
  }
  std::vector<std::string> Seen() { return SeenIn(pkg); }

  // The order of the members matters: the paths are built from dir, the credentials from user and
  // the stub from credentials. Destruction runs in reverse, so each wrapper goes before what it
  // wraps.
  TempDir dir;
  std::string work = dir / "work";
  std::string pkg = dir / "work/pkg";
  testutil::UserDirPaths user{dir / "user"};
  testutil::MemoryCredentials credentials{user};
  StubEnv stub{credentials};
};

// ---- exit statuses and the text report ----

struct StatusCase {
  const char* name;
  std::string out;  // what the configurator prints
  int exit = 0;     // and its exit code
  bool warningsAsErrors = false;
  int status;
  // Each part is looked for anywhere in the output, so the order of the parts is not checked.
  std::vector<std::string> stdoutHas;
};

TEST_F(CheckTest, ExitStatusFollowsTheFindings) {
  const std::string both = Report(
      {Finding("$.fields[1].name", "нет имени", "error"), Finding("$.title", "устарело", "warn")});
  const std::string warning = Report({Finding("$.title", "устарело", "warn")});
  const StatusCase cases[] = {
      {"valid", "Готово\n", 0, false, 0, {"Пакет без ошибок\n", "Длительность: "}},
      {"warnings only",
       warning,
       0,
       false,
       0,
       {"pkg/src/forms/order.json:2:12: warning: устарело [form $.title]\n",
        "Пакет без ошибок(предупреждений: 1)"}},
      {"warnings as errors", warning, 0, true, 1, {"warning: устарело"}},
      {"errors",
       both,
       0,
       false,
       1,
       {"pkg/src/forms/order.json:5:14: error: нет имени [form $.fields[1].name]\n",
        "pkg/src/forms/order.json:2:12: warning: устарело [form $.title]\n",
        "Пакет с ошибками(ошибок: 1, предупреждений: 1)\n"}},
      // The findings of a failed run still show; the run's failure decides.
      {"configurator failed", both, 3, false, 2, {"error: нет имени", "Ошибка: exit status 3"}},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files are rewritten for each case, since the cases share one package and would
    // otherwise inherit the previous output and exit code.
    testutil::WriteFile(pkg + "/.out", c.out);
    testutil::WriteFile(pkg + "/.exit", std::to_string(c.exit));
    cli::CheckOptions options = AtPackage();
    options.warningsAsErrors = c.warningsAsErrors;
    const Result r = Run(options);
    EXPECT_EQ(r.status, c.status) << r.err;
    for (const std::string& part : c.stdoutHas) {
      EXPECT_NE(r.out.find(part), std::string::npos) << part << "\nnot in:\n" << r.out;
    }
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "no colour off a terminal";
  }
}

TEST_F(CheckTest, FailedConfiguratorShowsItsOutputOnStandardError) {
  testutil::WriteFile(pkg + "/.out", "Error: connect ECONNREFUSED\n");
  testutil::WriteFile(pkg + "/.exit", "1");
  const Result r = Run(AtPackage());
  // Status 1 is kept for findings. A configurator that itself exits with 1 is a failed run, so its
  // code must not be passed through but turned into 2.
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("Error: connect ECONNREFUSED\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("kv-workspace: конфигуратор завершился с ошибкой: exit status 1\n"),
            std::string::npos)
      << r.err;
}

TEST_F(CheckTest, ColourOnlyOnATerminalWithoutNoColor) {
  testutil::WriteFile(pkg + "/.out", Report({Finding("$.title", "нет", "error")}));
  stub.terminal = true;
  EXPECT_NE(Run(AtPackage()).out.find('\x1b'), std::string::npos);
  // The variable's presence decides, not its value: the stub now returns an empty string where it
  // returned nullopt before. The terminal flag is still set, so this alone removes the colour.
  stub.vars["NO_COLOR"] = "";
  EXPECT_EQ(Run(AtPackage()).out.find('\x1b'), std::string::npos) << "NO_COLOR set, if empty";
}

// ---- steps that keep the pass from running ----

TEST_F(CheckTest, RefusalsBeforeThePassExitTwoWithOneLine) {
  struct Case {
    const char* name;
    // Breaks one thing in an otherwise working setup, so the refusal can have no other cause.
    std::function<void()> arrange;
    std::string line;  // the start of the one line on standard error
  };
  const Case cases[] = {
      {"node too old", [&] { stub.nodeVersion = "v18.19.0"; },
       "kv-workspace: Для использования приложения необходим NodeJS версии >= 20 "},
      {"registry down", [&] { stub.registryDown = true; },
       "kv-workspace: Для использования приложения необходим доступ к npm-registry: "},
      {"no package", [&] { testutil::RemoveAll(pkg + "/meta.json"); },
       "kv-workspace: неверный путь до пакета '" + pkg + "': не найден package.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes what the previous case arranged; without this the old node version would hide the
    // registry's refusal.
    stub.nodeVersion = "v20.11.1";
    stub.registryDown = false;
    MakePackage(pkg);
    c.arrange();
    const Result r = Run(AtPackage());
    EXPECT_EQ(r.status, 2);
    // A reverse search limited to position 0 is a test for a prefix. The rest of the line may
    // vary, and the newline count below proves that no second line follows.
    EXPECT_EQ(r.err.rfind(c.line, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "") << "the text report of a pass that did not run is empty";
    EXPECT_FALSE(testutil::Exists(pkg + "/.seen")) << "the configurator ran";
  }
}

TEST_F(CheckTest, MissingModulesAreInstalledWithALineBefore) {
  // The stub's npm install puts the modules back, so the check can finish the pass in the same
  // run.
  testutil::RemoveAll(pkg + "/node_modules");
  const Result r = Run(AtPackage());
  EXPECT_EQ(r.status, 0) << r.err;
  const std::size_t said = r.err.find("выполняется npm install в " + pkg + "\n");
  const std::size_t npm = r.err.find("added 1 package\n");
  ASSERT_NE(said, std::string::npos) << r.err;
  EXPECT_NE(npm, std::string::npos) << "npm's output goes to standard error:\n" << r.err;
  // The announcement must come before npm's own output, so that the user knows what is running
  // during a long install.
  EXPECT_LT(said, npm);
  EXPECT_TRUE(testutil::Exists(pkg + "/.seen")) << "the pass ran after the install";
}

TEST_F(CheckTest, NoInstallRefusesMissingModules) {
  testutil::RemoveAll(pkg + "/node_modules");
  cli::CheckOptions options = AtPackage();
  options.noInstall = true;
  options.format = "json";
  const Result r = Run(options);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "kv-workspace: в пакете " + pkg +
                       " нет node_modules, а установка запрещена (--no-install)\n");
  // Other npm calls, such as the version and ping probes, are allowed here; the install alone is
  // forbidden.
  for (const std::string& call : stub.calls) EXPECT_NE(call, "npm install");
  // A machine report still says the pass did not run.
  const auto doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["outcome"], "not-run");
  EXPECT_EQ(doc["exitStatus"], 2);
}

TEST_F(CheckTest, FailedInstallExitsTwo) {
  testutil::RemoveAll(pkg + "/node_modules");
  // The stub reports this failure before it rebuilds the package, so the modules stay missing and
  // the pass has no configurator to run.
  stub.installFails = true;
  const Result r = Run(AtPackage());
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("kv-workspace: ошибка выполнения npm install: exit status 1\n"),
            std::string::npos)
      << r.err;
}

// ---- settings: looked up as the window does, overridden, never written ----

TEST_F(CheckTest, StoredSettingsWithFlagsOverridingAndNothingWritten) {
  StoreSettings({"stored:26379", "stored-master", "stored-secret", pkg, "stored-env"});
  // Both snapshots are taken after the settings were stored, so that the comparison at the end
  // covers the runs of the check alone.
  const auto secretsBefore = credentials.secrets();
  const auto filesBefore = testutil::ListFiles(dir.path());

  struct Case {
    const char* name;
    cli::CheckOptions options;
    std::vector<std::string> seen;  // path, env, dsn, master, password
  };
  // None of the cases gives a path. The working directory holds no package itself, so the package
  // is found through the path in the stored settings.
  cli::CheckOptions envOnly;
  envOnly.env = "flag-env";
  cli::CheckOptions otherServer;
  otherServer.redisDsn = "other:26379";
  cli::CheckOptions otherMaster;
  otherMaster.redisMaster = "other-master";
  const Case cases[] = {
      {"stored", {}, {pkg, "stored-env", "stored:26379", "stored-master", "stored-secret"}},
      {"env flag", envOnly, {pkg, "flag-env", "stored:26379", "stored-master", "stored-secret"}},
      // The stored password was entered for the stored server only.
      {"another server", otherServer, {pkg, "stored-env", "other:26379", "stored-master", ""}},
      {"another master", otherMaster, {pkg, "stored-env", "stored:26379", "other-master", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, a run that never started the configurator could pass on the record of the case
    // before.
    testutil::RemoveAll(pkg + "/.seen");
    const Result r = Run(c.options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Seen(), c.seen);
  }
  const std::vector<std::string> written = WithoutTheLock(stub.written, pkg);
  // The message is evaluated only when the check fails, that is when the list has a first element,
  // so front() is not called on an empty list.
  EXPECT_TRUE(written.empty()) << written.front();
  EXPECT_EQ(credentials.secrets(), secretsBefore);
  std::vector<std::string> filesAfter = WithoutTheLock(testutil::ListFiles(dir.path()), pkg);
  // These two are written by the configurator script and not by the check.
  std::erase(filesAfter, pkg + "/.seen");
  std::erase(filesAfter, pkg + "/.pid");
  EXPECT_EQ(filesAfter, filesBefore);
}

TEST_F(CheckTest, DefaultsWithoutSettingsWriteNoCopy) {
  // No settings file anywhere: the built-in defaults, the package being the
  // working directory.
  const std::string alone = dir / "alone";
  MakePackage(alone);
  // The working directory is the package itself and the options are empty, so the path has to come
  // from the working directory and the DSN from this context.
  cli::CheckContext context{&stub, alone, "dsn-default:26379", "", "http://registry.test/"};
  std::ostringstream out, err;
  EXPECT_EQ(cli::RunCheck(context, {}, out, err), 0) << err.str();
  std::istringstream seen(testutil::ReadFile(alone + "/.seen").value_or(""));
  std::string path, env, dsn;
  std::getline(seen, path);
  std::getline(seen, env);
  std::getline(seen, dsn);
  EXPECT_EQ(path, alone);
  EXPECT_EQ(env, "config-tolmarek-factory");
  EXPECT_EQ(dsn, "dsn-default:26379");
  const std::vector<std::string> written = WithoutTheLock(stub.written, alone);
  EXPECT_TRUE(written.empty()) << written.front();
  EXPECT_FALSE(testutil::Exists(dir / "user" + "/" + config::kSettingsFileName));
}

// One package, one synchronising process: a check of a package another
// holder synchronises (a lock of the test's own here) applies nothing and
// says who holds it.
TEST_F(CheckTest, APackageAnotherHolderSynchronisesExitsTwo) {
  // Taken by the test process through the real environment, under the name of the window as
  // holder, hence getpid() in the message expected below. The check runs in the same process, so
  // the lock must hold between two holders inside one process as well.
  auto [held, err] =
      usecase::lock::LockPackage(platform::Env::Default(), pkg, usecase::lock::kHolderWindow);
  ASSERT_FALSE(err) << err.Text();
  const Result refused = Run(AtPackage());
  EXPECT_EQ(refused.status, 2) << refused.err;
  EXPECT_NE(refused.err.find("Пакет уже синхронизирует другой процесс kv-workspace (PID " +
                             std::to_string(getpid()) + ")"),
            std::string::npos)
      << refused.err;
  EXPECT_FALSE(testutil::Exists(pkg + "/.seen")) << "the configurator ran";
  // Gives the lock back. The second run differs from the first in nothing else, which shows that
  // the lock was the sole reason for the refusal.
  held.reset();
  const Result after = Run(AtPackage());
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_TRUE(testutil::Exists(pkg + "/.seen"));
}

TEST_F(CheckTest, PasswordVariableWinsOverTheStore) {
  StoreSettings({"stored:26379", "stored-master", "stored-secret", pkg, "stored-env"});
  stub.vars[cli::kPasswordVariable] = "from-ci";
  cli::CheckOptions otherServer;
  otherServer.redisDsn = "other:26379";
  // The second set of options names another server, for which the stored password would be dropped
  // and an empty one handed over. The variable must win in both cases.
  for (const cli::CheckOptions& options : {cli::CheckOptions{}, otherServer}) {
    EXPECT_EQ(Run(options).status, 0);
    // Stops the test before the index below could reach past the end of a short list.
    ASSERT_EQ(Seen().size(), 5u);
    EXPECT_EQ(Seen()[4], "from-ci");
  }
}

TEST_F(CheckTest, PasswordMaskedInEveryOutput) {
  // The quote makes the plain and the JSON-escaped form differ: s3cr"et against s3cr\"et. Masking
  // that knew only one of them would leave the other readable.
  const std::string secret = "s3cr\"et";
  stub.vars[cli::kPasswordVariable] = secret;
  // The configurator quotes it in a finding (JSON-escaped), prints it plainly,
  // then fails, so its output reaches standard error too.
  testutil::WriteFile(pkg + "/.out", Report({Finding("$.title", "bad s3cr\\\"et", "error")}));
  // The presence of this file makes the script echo the password it received.
  testutil::WriteFile(pkg + "/.print-password", "");
  testutil::WriteFile(pkg + "/.exit", "1");
  // Each format escapes its text in its own way, so each one is checked in the report file as well
  // as on both streams.
  for (const char* format : cli::kReportFormatNames) {
    SCOPED_TRACE(format);
    cli::CheckOptions options = AtPackage();
    options.format = format;
    options.output = dir / "report.out";
    const Result r = Run(options);
    EXPECT_EQ(r.status, 2);
    const std::string file = testutil::ReadFile(dir / "report.out").value_or("");
    EXPECT_NE(r.err.find("connecting with " + std::string(common::kMaskedSecret)),
              std::string::npos)
        << r.err;
    for (const std::string* text : {&r.out, &r.err, &file}) {
      // Looks for the part before the quote, which is the same in the plain and the escaped form,
      // so a leak of either is found.
      EXPECT_EQ(text->find("s3cr"), std::string::npos) << *text;
    }
  }
}

// ---- --format and --output ----

TEST_F(CheckTest, OutputFileGetsTheReportAndStdoutTheSummary) {
  testutil::WriteFile(pkg + "/.out", Report({Finding("$.fields[1].name", "нет имени", "error")}));
  cli::CheckOptions options = AtPackage();
  options.format = "json";
  options.output = "reports/check.json";  // relative to the working directory
  testutil::MakeDirs(work + "/reports");
  const Result r = Run(options);
  EXPECT_EQ(r.status, 1) << r.err;
  // Although the format is json, standard output gets the readable text once the report goes to a
  // file.
  EXPECT_NE(r.out.find("pkg/src/forms/order.json:5:14: error: нет имени"), std::string::npos)
      << r.out;
  // The exact comparison allows one write besides the lock. The test's own files do not appear,
  // because they are written past the stub.
  EXPECT_EQ(WithoutTheLock(stub.written, pkg),
            std::vector<std::string>{work + "/reports/check.json"})
      << "written through the atomic write, and nothing else";
  const auto doc = nlohmann::json::parse(testutil::ReadFile(work + "/reports/check.json").value());
  EXPECT_EQ(doc["version"], 1);
  EXPECT_EQ(doc["outcome"], "errors");
  EXPECT_EQ(doc["exitStatus"], 1);
  EXPECT_EQ(doc["settings"]["path"], pkg);
  EXPECT_FALSE(doc["settings"].contains("redisPassword"));
  ASSERT_EQ(doc["findings"].size(), 1u);
  // The same form under two names: "file" is relative to the package, "workFile" to the working
  // directory, from where an editor or a CI job can open it.
  EXPECT_EQ(doc["findings"][0]["file"], "src/forms/order.json");
  EXPECT_EQ(doc["findings"][0]["workFile"], "pkg/src/forms/order.json");
  EXPECT_EQ(doc["findings"][0]["line"], 5);
  EXPECT_EQ(doc["findings"][0]["column"], 14);
}

TEST_F(CheckTest, UnwritableOutputExitsTwo) {
  cli::CheckOptions options = AtPackage();
  // The directory does not exist, so the report cannot be written. The package itself has no
  // findings and would give 0, so the 2 comes from the failed write.
  options.output = dir / "missing-dir/report.txt";
  const Result r = Run(options);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("kv-workspace: не удалось записать отчёт: ", 0), 0u) << r.err;
}

TEST_F(CheckTest, EachFormatOnStandardOutput) {
  testutil::WriteFile(pkg + "/.out", Report({Finding("$.fields[1].name", "нет имени", "error")}));
  for (const char* format : cli::kReportFormatNames) {
    SCOPED_TRACE(format);
    cli::CheckOptions options = AtPackage();
    options.format = format;
    const Result r = Run(options);
    EXPECT_EQ(r.status, 1);
    // Copied into a string because comparing a const char* with a literal would compare addresses.
    const std::string f = format;
    // The parser throws on text around the document, so a summary line mixed into standard output
    // would fail the test here. A format without a branch of its own is checked for its status
    // alone.
    if (f == "json" || f == "sarif" || f == "codequality") {
      const auto doc = nlohmann::json::parse(r.out);  // the document alone
      if (f == "sarif") {
        EXPECT_EQ(
            doc["runs"][0]["results"][0]["locations"][0]["physicalLocation"]["region"]["startLine"],
            5);
      }
      if (f == "codequality") {
        EXPECT_EQ(doc[0]["location"]["lines"]["begin"], 5);
      }
    } else if (f == "junit") {
      EXPECT_EQ(r.out.rfind("<?xml", 0), 0u) << r.out;
      EXPECT_NE(r.out.find("<failure"), std::string::npos) << r.out;
    }
  }
}

TEST_F(CheckTest, FindingsOutsideThePackageNameNoFile) {
  testutil::WriteFile(
      pkg + "/.out",
      Report({Finding("$.x", "снаружи", "error", "../../elsewhere.json"),
              Finding("$.fields[0].name", "нет файла", "error", "src/forms/gone.json")}));
  // The first finding's path climbs out of the package, so its line starts with the level and
  // names no file. The second lies inside the package but does not exist, so it keeps its path and
  // loses only line and column.
  const Result r = Run(AtPackage());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.rfind("error: снаружи [form $.x]\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("pkg/src/forms/gone.json: error: нет файла"), std::string::npos)
      << "a missing file is named, without a place:\n"
      << r.out;
}

// ---- the interrupt ----

TEST_F(CheckTest, InterruptEndsTheConfiguratorAndExits130) {
  // While this file exists the configurator keeps waiting, so the interrupt is sure to meet a
  // running child.
  testutil::WriteFile(pkg + "/.gate", "");
  cli::CheckInterrupt interrupt;
  Result r;
  std::atomic<bool> done{false};
  std::thread check([&] {
    r = Run(AtPackage(), &interrupt);
    done = true;
  });
  // The script writes .pid by a rename, after .seen, so once the file exists the number in it is
  // complete and the configurator is running.
  const bool started = testutil::PollUntil([&] { return testutil::Exists(pkg + "/.pid"); });
  interrupt.Trigger();
  const bool ended = testutil::PollUntil([&] { return done.load(); });
  // Released, so that a check the interrupt did not end ends all the same.
  testutil::RemoveAll(pkg + "/.gate");
  check.join();
  // The assertions wait until the thread is joined: an ASSERT that returned earlier would destroy
  // a joinable thread, which terminates the whole test program.
  ASSERT_TRUE(started) << "the configurator never started";
  ASSERT_TRUE(ended) << "the interrupt did not end the configurator";
  EXPECT_EQ(r.status, 130);
  EXPECT_EQ(r.err, "прервано\n");
  EXPECT_EQ(r.out, "");
  const pid_t pid = std::stoi(testutil::ReadFile(pkg + "/.pid").value());
  // Signal 0 delivers nothing and only asks whether the process exists; ESRCH means it is gone. An
  // ended process that nobody has reaped yet still counts as existing, hence the polling.
  EXPECT_TRUE(testutil::PollUntil([&] { return kill(pid, 0) != 0 && errno == ESRCH; }))
      << "the configurator " << pid << " still runs";
}

TEST_F(CheckTest, InterruptBeforeAnyChildStartsNone) {
  cli::CheckInterrupt interrupt;
  // Triggered before the check has any child to end, so the request must be remembered and
  // honoured once the run begins.
  interrupt.Trigger();
  const Result r = Run(AtPackage(), &interrupt);
  EXPECT_EQ(r.status, 130);
  EXPECT_FALSE(testutil::Exists(pkg + "/.seen"));
}

// ---- the console program ----

std::string CliPath() {
  // The console program is expected in the same directory as the windowed one, whose path the
  // build supplies as a macro.
  return (std::filesystem::path(KV_WORKSPACE_EXE).parent_path() / "kv-workspace-cli").string();
}

// node and npm on the child's PATH, as a CI image has them.
void MakeTools(const std::string& bin) {
  testutil::MakeDirs(bin);
  testutil::WriteFile(bin + "/node", "#!/bin/sh\necho v20.11.1\n");
  // Only the version and ping probes succeed. An npm install would exit with 1, so these tests
  // rely on MakePackage having put node_modules in place.
  testutil::WriteFile(bin + "/npm",
                      "#!/bin/sh\ncase \"$1\" in --version) echo 10.2.4;; ping) exit 0;; "
                      "*) exit 1;; esac\n");
  testutil::SetMode(bin + "/node", 0755);
  testutil::SetMode(bin + "/npm", 0755);
}

// Runs the built program as a child process with the package itself as its working directory, so
// reported paths start at "src/" and carry no "pkg/" prefix.
class CliTest : public testing::Test {
 protected:
  CliTest() {
    MakePackage(work);
    MakeTools(dir / "bin");
  }
  std::map<std::string, std::string> Environment() {
    return {{"PATH", dir / "bin" + ":/usr/bin:/bin"},
            {"HOME", dir / "home"},
            {"XDG_CACHE_HOME", dir / "home/.cache"},
            {"KV_REDIS_PASSWORD", "pw-from-ci"}};
  }
  testutil::ProcessResult RunCli(const std::vector<std::string>& args,
                                 const std::string& program = CliPath()) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    return testutil::RunProcess(argv, work, Environment());
  }

  TempDir dir;
  std::string work = dir / "pkg";
};

TEST_F(CliTest, ExitStatusesThroughTheProgram) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    int exit;
    int status;
  };
  // In each case "exit" is the configurator's code and "status" the program's own: a configurator
  // that ends with 4 gives 2. A mistake on the command line gives 1, the same number as findings.
  const Case cases[] = {
      {"clean", {"check"}, "Готово\n", 0, 0},
      {"errors", {"check"}, Report({Finding("$.title", "нет", "error")}), 0, 1},
      {"warnings as errors",
       {"check", "--warnings-as-errors"},
       Report({Finding("$.title", "нет", "warn")}),
       0,
       1},
      {"failed configurator", {"check"}, "", 4, 2},
      {"parser error", {"check", "--format", "xml"}, "", 0, 1},
      {"missing package", {"check", "--path", "nowhere"}, "", 0, 2},
  };
  // The windowed program runs the same check, and shows no window for it.
  for (const std::string& program : {CliPath(), std::string(KV_WORKSPACE_EXE)}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(program + ": " + c.name);
      testutil::WriteFile(work + "/.out", c.out);
      testutil::WriteFile(work + "/.exit", std::to_string(c.exit));
      const auto r = RunCli(c.args, program);
      EXPECT_EQ(r.status, c.status) << r.out << r.err;
    }
  }
  // The record left by the runs above shows that the password travelled from the environment
  // variable to the configurator.
  ASSERT_EQ(SeenIn(work).size(), 5u);
  EXPECT_EQ(SeenIn(work)[4], "pw-from-ci");
}

TEST_F(CliTest, TextLinesLinkToTheFormAndOutputGoesToAFile) {
  testutil::WriteFile(work + "/.out", Report({Finding("$.fields[1].name", "нет имени", "error")}));
  const auto r = RunCli({"check", "--format", "sarif", "--output", "check.sarif"});
  EXPECT_EQ(r.status, 1) << r.err;
  // The finding is still printed as text although the SARIF document goes to a file, and its path
  // can be followed from the working directory.
  EXPECT_EQ(r.out.rfind("src/forms/order.json:5:14: error: нет имени [form $.fields[1].name]\n", 0),
            0u)
      << r.out;
  const auto doc = nlohmann::json::parse(testutil::ReadFile(work + "/check.sarif").value());
  EXPECT_EQ(doc["version"], "2.1.0");
  EXPECT_EQ(doc["runs"][0]["tool"]["driver"]["name"], "kv-workspace");
  // Nothing else appeared: no settings file, no temporary copy.
  for (const std::string& file : testutil::ListFiles(dir.path())) {
    EXPECT_EQ(file.find("kv-workspace.conf"), std::string::npos) << file;
  }
}

TEST_F(CliTest, UiSaysThereIsNoWindow) {
  // No arguments at all and an explicit "ui" must be answered alike.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"ui"}}) {
    const auto r = RunCli(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("this program has no window"), std::string::npos) << r.err;
  }
}

TEST_F(CliTest, NeedsNoQtXGlibOrLibsecret) {
  const auto r = testutil::RunProcess({"/usr/bin/readelf", "-d", CliPath()});
  ASSERT_EQ(r.status, 0) << r.err;
  // Makes sure that readelf listed dependencies at all; on output without any, the searches below
  // would pass and prove nothing.
  ASSERT_NE(r.out.find("(NEEDED)"), std::string::npos) << r.out;
  for (const char* library : {"Qt", "libX", "libxcb", "glib", "gobject", "gio", "libsecret"}) {
    EXPECT_EQ(r.out.find(library), std::string::npos) << library << " needed:\n" << r.out;
  }
}

// Ctrl+C as a terminal sends it: SIGINT to the program while its
// configurator waits.
TEST_F(CliTest, InterruptEndsTheTreeAndExits130) {
  // Keeps the configurator waiting, so that the signal arrives in the middle of a pass.
  testutil::WriteFile(work + "/.gate", "");
  const std::string errFile = dir / "stderr";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, so that it neither flushes buffers copied from the test
  // program nor runs its exit handlers. The codes 120, 121 and 122 tell which step failed:
  // changing directory, redirecting standard error or starting the program.
  if (child == 0) {
    if (chdir(work.c_str()) != 0) _exit(120);
    const int fd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || dup2(fd, 2) < 0) _exit(121);
    for (const auto& [name, value] : Environment()) setenv(name.c_str(), value.c_str(), 1);
    const std::string cli = CliPath();
    // Returns only on failure, so the line after it is reached only if the program could not be
    // started.
    execl(cli.c_str(), cli.c_str(), "check", static_cast<char*>(nullptr));
    _exit(122);
  }
  const bool started = testutil::PollUntil([&] { return testutil::Exists(work + "/.pid"); });
  // Sent to the program's process alone and not to a process group, so the configurator gets no
  // signal from here and the program has to end it.
  kill(child, SIGINT);
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child still runs and its pid once it has ended,
  // which also reaps it and fills in status.
  bool exited = testutil::PollUntil([&] { return waitpid(child, &status, WNOHANG) == child; });
  if (!exited) {
    // A child that ignored the signal is killed and reaped before the assertions, so a failing
    // test leaves no program behind.
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  ASSERT_TRUE(started) << testutil::ReadFile(errFile).value_or("");
  ASSERT_TRUE(exited) << "still running after SIGINT";
  // The program has to catch SIGINT and exit by itself. A shell shows 130 for a death by SIGINT
  // too (128 + 2), but here the two are told apart.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal: " << status;
  EXPECT_EQ(WEXITSTATUS(status), 130);
  EXPECT_EQ(testutil::ReadFile(errFile).value_or(""), "прервано\n");
  const pid_t configurator = std::stoi(testutil::ReadFile(work + "/.pid").value());
  // Polled, because the configurator may disappear from the process table a little later than the
  // program that started it.
  EXPECT_TRUE(testutil::PollUntil([&] { return kill(configurator, 0) != 0 && errno == ESRCH; }))
      << "the configurator " << configurator << " outlived the program";
}

}  // namespace

#endif  // _WIN32
