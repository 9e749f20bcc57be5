// Faults injected one at a time through the platform services, with
// everything else real: settings files on disk, the Secret Service, child
// processes, a polling watch, the window's view model. For each fault the tool
// goes on, tells the user what it should, and leaves whole what was already
// stored on disk.
//
// POSIX only: the stand-ins for node, npm and the configurator are shell
// scripts, children die by signals, and file size limits, permission bits and
// the Secret Service are POSIX matters.
#ifndef _WIN32

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app_wiring.h"
#include "config/settings_file.h"
#include "config/stored_password.h"
#include "config/sync_config_provider.h"
#include "fault_doubles.h"
#include "platform/credentials.h"
#include "platform/paths.h"
#include "recording_toolkit.h"
#include "request_reader.h"
#include "test_doubles.h"
#include "test_util.h"
#include "ui/ui_app.h"
#include "ui_app_test_access.h"
#include "usecase/sync/sync_usecase.h"
#include "usecase/watch/watch_usecase.h"
#include "watch_harness.h"
#include "watch_wiring.h"

namespace config {
// Failures print the five settings, not their bytes.
[[maybe_unused]] static void PrintTo(const SyncConfiguration& c, std::ostream* os) {
  *os << "{" << c.RedisDsn << " | " << c.RedisMaster << " | " << c.RedisPassword << " | " << c.Path
      << " | " << c.EnvName << "}";
}
}  // namespace config

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using config::SyncConfiguration;
using testutil::Package;
using testutil::Recorder;
using testutil::TempDir;
namespace watch = usecase::watch;
using Kinds = std::vector<watch::SyncIterationEventType>;
using Records = std::vector<watch::SyncIterationResult>;

constexpr auto kInterval = 40ms;

// Every regular file below the roots, with its bytes.
using Files = std::map<std::string, std::string>;
Files Snapshot(const std::vector<std::string>& roots) {
  Files files;
  for (const std::string& root : roots) {
    for (const std::string& f : testutil::ListFiles(root)) {
      files[f] = testutil::ReadFile(f).value_or("<unreadable>");
    }
  }
  return files;
}

void WriteScript(const std::string& path, const std::string& text) {
  testutil::WriteFile(path, text);
  testutil::SetMode(path, 0755);
}

// Stands in for node and npm: versions, an empty outdated report, and an
// install that puts the configurator stand-in beside this script into the
// package.
constexpr char kToolScript[] = R"sh(#!/bin/sh
case "$1" in
  --version) echo v20.11.1 ;;
  outdated) echo '{}' ;;
  install) mkdir -p node_modules/.bin && cp "$(dirname "$0")/kv-configurator" node_modules/.bin/ ;;
esac
exit 0
)sh";

// Stands in for the configurator: counts its runs in .runs and prints
// {"message":"pass N"}; when .die-N exists it starts another line, stops in
// the middle of a character and is killed.
constexpr char kLauncherScript[] = R"sh(#!/bin/sh
dir="$RESOURCES_PATH"
n=$(( $(cat "$dir/.runs" 2>/dev/null | wc -l) + 1 ))
echo "$n" >> "$dir/.runs"
echo "{\"message\":\"pass $n\"}"
if [ -f "$dir/.die-$n" ]; then printf '{"message":"\320'; kill -KILL $$; fi
exit 0
)sh";

std::string LauncherPath(const Package& pkg) {
  return platform::JoinPath({pkg.path(), "node_modules", ".bin", "kv-configurator"});
}

void InstallLauncher(const Package& pkg) { WriteScript(LauncherPath(pkg), kLauncherScript); }

event::SyncEventParams Params(const Package& pkg) {
  return {pkg.path(), "dev-factory", "h:26379", "m", "pw"};
}

// The window's view model as the tool wires it, on a recording toolkit, and a
// reader taking its requests as the UI manager would. `stored` settings are
// saved before the window is built.
class Window {
 public:
  Window(const config::SyncConfigProvider::Options& settings, platform::Env& env,
         const std::optional<SyncConfiguration>& stored = std::nullopt)
      : parts(toolkit, settings, env) {
    if (stored) parts.provider.Set(*stored);
    app.init();
    reader_.emplace(app.Listen());
  }
  // The log list, newest first, as "type: title".
  std::vector<std::string> Log() {
    std::vector<std::string> out;
    for (const logs::UILog& l : app.logs.Get()) out.push_back(l.Type + ": " + l.Title);
    return out;
  }

  testutil::RecordingToolkit toolkit;
  testutil::AppWiring parts;
  ui::UIApp& app = parts.app;

 private:
  std::optional<testutil::RequestReader> reader_;
};

// ---------------------------------------------------------------------------
// Settings store

constexpr char kLockedStore[] =
    "cannot store the password: Cannot create an item in a locked collection";
constexpr char kLockedLookup[] = "cannot read the password: Cannot get secret of a locked object";

// The working directory the tool started in, the package the form names and
// the user's directory for the settings copy, with what an earlier save left:
// both copies name the package, the store holds their password.
struct SettingsWorld {
  TempDir work, pkg, user, bin;
  // One environment, stacked: the runner over the credential store over the
  // files over the user's directory over the system.
  testutil::UserDirPaths paths{user.path()};
  testutil::FaultyFileSystem fs{paths};
  testutil::FaultyCredentials creds{fs};
  testutil::FaultyRunner runner{creds};

  SettingsWorld() {
    testutil::MakeDirs(pkg / "src");
    testutil::WriteFile(pkg / "package.json", R"({"name":"sample","version":"0.3.1"})");
    testutil::WriteFile(pkg / "meta.json", "{}");
    testutil::MakeDirs(pkg / "node_modules/@kv/factory");
    testutil::MakeDirs(pkg / "node_modules/@kv/configurator-cli");
    testutil::WriteFile(pkg / "node_modules/@kv/factory/package.json", R"({"version":"1.0.0"})");
    testutil::WriteFile(pkg / "node_modules/@kv/configurator-cli/package.json",
                        R"({"version":"1.0.2"})");
    testutil::MakeDirs(pkg / ".kv-workspace");
    testutil::WriteFile(pkgCopy(), config::EncodeSettingsFile(Old("")));
    testutil::WriteFile(userCopy(), config::EncodeSettingsFile(Old("")));
    const std::string stored = config::EncodeStoredPassword({"old:26379", "old-master", "pw-old"});
    EXPECT_FALSE(platform::Env::Default().StoreSecret(pkgCopy(), stored));
    EXPECT_FALSE(platform::Env::Default().StoreSecret(userCopy(), stored));
    WriteScript(bin / "tool", kToolScript);
    runner.Redirect("node", bin / "tool");
    runner.Redirect("npm", bin / "tool");
  }

  std::string pkgCopy() const {
    return platform::JoinPath({pkg.path(), ".kv-workspace", "kv-workspace.conf"});
  }
  std::string userCopy() const { return platform::JoinPath({user.path(), "kv-workspace.conf"}); }

  SyncConfiguration Old(std::string pw) const {
    return {"old:26379", "old-master", std::move(pw), pkg.path(), "env-old"};
  }
  SyncConfiguration New(std::string pw) const {
    return {"h:26379", "m", std::move(pw), pkg.path(), "env-new"};
  }
  SyncConfiguration Defaults() const {
    return {"dsn-default", "redis-master-1", "pw-default", work.path(), "config-tolmarek-factory"};
  }
  config::SyncConfigProvider::Options Options(platform::Env& env) {
    return {work.path(), "dsn-default", "pw-default", &env};
  }
};

TEST(FaultInjection, SettingsSurviveFileAndCredentialFaults) {
  REQUIRE_SECRET_SERVICE();
  using Guard = std::shared_ptr<void>;
  struct Case {
    const char* name;
    // Puts the fault in place; what it gives is kept until the form is applied.
    std::function<Guard(SettingsWorld&)> fault;
    std::function<SyncConfiguration(const SettingsWorld&)> shownAtStart;
    bool packageCopySaved;
    bool userCopySaved;
    bool passwordKept;
    // What the next start finds, with a store that works again.
    std::function<SyncConfiguration(const SettingsWorld&)> nextStart;
  };
  const Case cases[] = {
      {"settings directory cannot be created: a file holds its name",
       [](SettingsWorld& w) {
         testutil::RemoveAll(w.pkg / ".kv-workspace");
         testutil::WriteFile(w.pkg / ".kv-workspace", "not a directory");
         return Guard();
       },
       [](const SettingsWorld& w) { return w.Old("pw-old"); }, false, true, true,
       [](const SettingsWorld& w) { return w.New("pw-new"); }},
      {"settings directory on a read-only volume",
       [](SettingsWorld& w) {
         testutil::RemoveAll(w.pkg / ".kv-workspace");
         w.fs.MakeReadOnly(w.pkg.path());
         return Guard();
       },
       [](const SettingsWorld& w) { return w.Old("pw-old"); }, false, true, true,
       [](const SettingsWorld& w) { return w.New("pw-new"); }},
      {"package copy is a directory",
       [](SettingsWorld& w) {
         testutil::RemoveAll(w.pkgCopy());
         testutil::MakeDirs(w.pkgCopy());
         testutil::WriteFile(w.pkgCopy() + "/inside.txt", "kept");
         return Guard();
       },
       [](const SettingsWorld& w) { return w.Old("pw-old"); }, false, true, true,
       [](const SettingsWorld& w) { return w.New("pw-new"); }},
      {"user copy is a directory",
       [](SettingsWorld& w) {
         testutil::RemoveAll(w.userCopy());
         testutil::MakeDirs(w.userCopy());
         testutil::WriteFile(w.userCopy() + "/inside.txt", "kept");
         return Guard();
       },
       // Settings for another package than the working directory are found
       // only through the user's copy.
       [](const SettingsWorld& w) { return w.Defaults(); }, true, false, true,
       [](const SettingsWorld& w) { return w.Defaults(); }},
      {"settings files are named pipes",
       [](SettingsWorld& w) {
         const std::string workCopy = w.work / ".kv-workspace/kv-workspace.conf";
         testutil::MakeDirs(w.work / ".kv-workspace");
         testutil::RemoveAll(w.userCopy());
         EXPECT_EQ(mkfifo(workCopy.c_str(), 0644), 0);
         EXPECT_EQ(mkfifo(w.userCopy().c_str(), 0644), 0);
         return Guard();
       },
       // Neither can be read: nobody writes to them.
       [](const SettingsWorld& w) { return w.Defaults(); }, true, true, true,
       [](const SettingsWorld& w) { return w.New("pw-new"); }},
      {"disk full: writes fail past a few bytes",
       [](SettingsWorld&) { return Guard(std::make_shared<testutil::FileSizeLimit>(16)); },
       [](const SettingsWorld& w) { return w.Old("pw-old"); }, false, false, true,
       // The password is kept under both files' names all the same, but for
       // the new server, which the old files do not name: it is withheld.
       [](const SettingsWorld& w) { return w.Old(""); }},
      {"credential store refuses",
       [](SettingsWorld& w) {
         w.creds.FailStore(kLockedStore);
         w.creds.FailLookup(kLockedLookup);
         return Guard();
       },
       [](const SettingsWorld& w) { return w.Old(""); }, true, true, false,
       // The store still holds the password it had, entered for the old
       // server: the new one does not get it.
       [](const SettingsWorld& w) { return w.New(""); }},
      {"credential store refuses, the password was only in the old file",
       [](SettingsWorld& w) {
         SyncConfiguration legacy = w.Old("pw-legacy");
         testutil::WriteFile(w.userCopy(), config::EncodeSettingsFile(legacy));
         EXPECT_FALSE(platform::Env::Default().StoreSecret(w.userCopy(), ""));
         w.creds.FailStore(kLockedStore);
         return Guard();
       },
       [](const SettingsWorld& w) { return w.Old("pw-legacy"); }, true, true, false,
       // A settings file never holds the password; the user was told it is lost.
       [](const SettingsWorld& w) { return w.New(""); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsWorld w;
    Guard fault = c.fault(w);
    const std::vector<std::string> roots = {w.work.path(), w.pkg.path(), w.user.path()};
    const Files before = Snapshot(roots);
    {
      Window win(w.Options(w.creds), w.runner);
      config::SyncConfigProvider& provider = win.parts.provider;
      EXPECT_EQ(win.app.formValues.Get(), c.shownAtStart(w));

      win.app.onFormSubmit({" h:26379 ", "m", " pw-new", " " + w.pkg.path() + "\t", "env-new"});
      fault.reset();

      // The settings are in effect for this process whatever reached the disk.
      EXPECT_TRUE(provider.Initialized());
      EXPECT_EQ(provider.Get(), w.New("pw-new"));
      win.app.onFormCancel();
      EXPECT_EQ(win.app.formValues.Get(), w.New("pw-new"));
      const ui::StatusView status = win.app.status.Get();
      EXPECT_EQ(status.syncStatus(), "Синхронизация выключена");
      EXPECT_TRUE(status.enableBtn.visible && status.enableBtn.enabled);
      EXPECT_EQ(win.app.usedPacketName.Get(), "Пакет: sample");

      // File failures are not the user's concern; a lost password is.
      std::vector<std::string> log = {"info: Настройки сохранены"};
      if (!c.passwordKept) log.insert(log.begin(), "error: Пароль не сохранён");
      EXPECT_EQ(win.Log(), log);
      if (!c.passwordKept) {
        const std::string message = win.app.logs.Get()[0].Message;
        EXPECT_NE(message.find(kLockedStore), std::string::npos) << message;
        EXPECT_EQ(message.find("pw-new"), std::string::npos) << message;
      }
      EXPECT_EQ(win.toolkit.Notifications(),
                (std::vector<std::pair<std::string, std::string>>{
                    {"Настройки сохранены", "Настройки успешно сохранены"}}));
      EXPECT_TRUE(win.toolkit.Dialogs().empty());
    }

    // Each file is either what it was, byte for byte, or the whole new text;
    // nothing else appears (no temporary file left behind).
    const std::string text = config::EncodeSettingsFile(w.New(""));
    const Files after = Snapshot(roots);
    const auto saved = [&](const std::string& path) {
      return (path == w.pkgCopy() && c.packageCopySaved) ||
             (path == w.userCopy() && c.userCopySaved);
    };
    for (const auto& [path, bytes] : before) {
      ASSERT_TRUE(after.count(path)) << path << " was lost";
      EXPECT_EQ(after.at(path), saved(path) ? text : bytes) << path;
    }
    for (const auto& [path, bytes] : after) {
      if (before.count(path) == 0) {
        EXPECT_TRUE(saved(path) && bytes == text) << path;
      }
    }
    EXPECT_EQ(after.count(w.pkgCopy()) && after.at(w.pkgCopy()) == text, c.packageCopySaved);
    EXPECT_EQ(after.count(w.userCopy()) && after.at(w.userCopy()) == text, c.userCopySaved);

    config::SyncConfigProvider next(w.Options(w.paths));
    EXPECT_EQ(next.Get(), c.nextStart(w));
  }
}

// A credential store that fails by itself: a Secret Service that never
// answers (the store's own watchdog gives up) and none at all. Each needs a
// session bus of its own, so the test runs this program again as a child on
// that bus, where the child part below plays the store's user and writes what
// it saw to its output.
constexpr std::chrono::milliseconds kChildStoreTimeout{300};
constexpr char kChildFilter[] =
    "--gtest_filter=FaultInjection.SettingsSurviveACredentialStoreThatFailsByItself";

// The system's credential store with a short time limit of its own.
class StoreWithTimeout : public platform::EnvWrapper {
 public:
  StoreWithTimeout(std::chrono::milliseconds timeout, platform::Env& target)
      : EnvWrapper(target), store_(platform::NewSystemCredentials(timeout)) {}
  common::Error StoreSecret(const std::string& key, const std::string& secret) override {
    return store_->Store(key, secret);
  }
  common::Result<std::string> LookupSecret(const std::string& key) override {
    return store_->Lookup(key);
  }

 private:
  std::unique_ptr<platform::Credentials> store_;
};

int SettingsChild() {
  const std::string work = std::getenv("KV_FAULT_WORK");
  const std::string pkg = std::getenv("KV_FAULT_PKG");
  testutil::UserDirPaths paths(std::getenv("KV_FAULT_USER"));
  StoreWithTimeout store(kChildStoreTimeout, paths);
  const config::SyncConfigProvider::Options options{work, "dsn-default", "pw-default", &store};
  const auto say = [](const std::string& key, const std::string& value) {
    std::printf("kv-fault %s=%s\n", key.c_str(), value.c_str());
  };
  const auto since = [](Clock::time_point start) {
    return std::to_string(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  };
  const auto show = [](config::SyncConfigProvider& p) {
    const SyncConfiguration c = p.Get();
    return c.EnvName + "|" + c.RedisPassword + "|" + (p.Initialized() ? "stored" : "defaults");
  };

  config::SyncConfigProvider provider(options);
  auto start = Clock::now();
  say("start", show(provider));
  say("start-ms", since(start));

  // The form is applied on the event thread while the package rows load the
  // settings on a result consumer's.
  config::SyncConfigProvider other(options);
  std::string seenByOther, otherMs;
  std::thread consumer([&] {
    const auto t = Clock::now();
    seenByOther = show(other);
    otherMs = since(t);
  });
  start = Clock::now();
  const common::Error err = provider.Set({"h:26379", "m", "pw-new", pkg, "env-new"});
  say("set", err.Text());
  say("set-ms", since(start));
  consumer.join();
  say("other", seenByOther);
  say("other-ms", otherMs);
  say("after", show(provider));
  std::fflush(stdout);
  return 0;
}

std::string SelfPath() {
  std::vector<char> buf(4096);
  const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  return n > 0 ? std::string(buf.data(), static_cast<std::size_t>(n)) : std::string();
}

TEST(FaultInjection, SettingsSurviveACredentialStoreThatFailsByItself) {
  if (std::getenv("KV_FAULT_CHILD") != nullptr) {
    std::fflush(stdout);
    std::_Exit(SettingsChild());
  }
  struct Case {
    const char* name;
    bool silentService;
    std::string setError;  // the text, or its start when it ends with ": "
  };
  const Case cases[] = {
      {"the service never answers", true,
       "cannot store the password: the credential store did not answer in time"},
      {"no service on the bus", false, "cannot store the password: "},
  };
  if (!testutil::Exists("/usr/bin/dbus-run-session")) GTEST_SKIP() << "no dbus-run-session";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir work, pkg, user;
    const SyncConfiguration old{"old:26379", "old-master", "", work.path(), "env-old"};
    testutil::MakeDirs(work / ".kv-workspace");
    testutil::WriteFile(work / ".kv-workspace/kv-workspace.conf", config::EncodeSettingsFile(old));
    testutil::MakeDirs(pkg / ".kv-workspace");
    testutil::WriteFile(pkg / ".kv-workspace/kv-workspace.conf", "{\"envName\":\"older\"}");
    testutil::WriteFile(user / "kv-workspace.conf", "{\"envName\":\"older\"}");
    const Files before = Snapshot({work.path(), pkg.path(), user.path()});

    std::vector<std::string> argv = {SelfPath(), kChildFilter};
    std::map<std::string, std::string> env = {{"KV_FAULT_CHILD", "settings"},
                                              {"KV_FAULT_WORK", work.path()},
                                              {"KV_FAULT_PKG", pkg.path()},
                                              {"KV_FAULT_USER", user.path()}};
    if (c.silentService) {
      argv.insert(argv.begin(), {"/usr/bin/dbus-run-session", "--", KV_SILENT_SECRETS});
    } else {
      env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/kv-bus";
      env["DISPLAY"] = "";
    }
    const auto start = Clock::now();
    const testutil::ProcessResult r = testutil::RunProcess(argv, "", env);
    EXPECT_LT(Clock::now() - start, 15s);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::map<std::string, std::string> seen;
    for (std::size_t at = 0; (at = r.out.find("kv-fault ", at)) != std::string::npos;) {
      const std::size_t eq = r.out.find('=', at), end = r.out.find('\n', at);
      seen[r.out.substr(at + 9, eq - at - 9)] = r.out.substr(eq + 1, end - eq - 1);
      at = end;
    }

    ASSERT_EQ(seen.size(), 7u) << r.out;

    // Without a password the settings still load, and the form goes on.
    EXPECT_EQ(seen["start"], "env-old||stored");
    if (c.setError.ends_with(": ")) {
      EXPECT_TRUE(seen["set"].starts_with(c.setError)) << seen["set"];
    } else {
      EXPECT_EQ(seen["set"], c.setError);
    }
    EXPECT_EQ(seen["other"], "env-old||stored");
    EXPECT_EQ(seen["after"], "env-new|pw-new|stored");
    // Every call gives up within the store's limit: two stores for one save.
    for (const char* key : {"start-ms", "set-ms", "other-ms"}) {
      EXPECT_LT(std::stoll(seen[key]), 2 * kChildStoreTimeout.count() + 1500) << key;
    }

    const std::string text =
        config::EncodeSettingsFile({"h:26379", "m", "", pkg.path(), "env-new"});
    Files want = before;
    want[pkg / ".kv-workspace/kv-workspace.conf"] = text;
    want[user / "kv-workspace.conf"] = text;
    EXPECT_EQ(Snapshot({work.path(), pkg.path(), user.path()}), want);
  }
}

// ---------------------------------------------------------------------------
// Child processes: the configurator and npm

TEST(FaultInjection, ConfiguratorThatCannotStartOrDies) {
  struct Case {
    const char* name;
    std::function<void(const Package&)> damage;
    std::function<std::string(const Package&)> error;
    std::string output;
  };
  const Case cases[] = {
      {"missing", [](const Package& p) { testutil::RemoveAll(LauncherPath(p)); },
       [](const Package& p) {
         return "fork/exec " + LauncherPath(p) + ": no such file or directory";
       },
       ""},
      {"not executable", [](const Package& p) { testutil::SetMode(LauncherPath(p), 0644); },
       [](const Package& p) { return "fork/exec " + LauncherPath(p) + ": permission denied"; }, ""},
      {"killed in the middle of a character",
       [](const Package& p) { testutil::WriteFile(p / ".die-1", ""); },
       [](const Package&) { return std::string("signal: killed"); }, "pass 1\n{\"message\":\"\xD0"},
      {"crashes after a line",
       [](const Package& p) {
         WriteScript(LauncherPath(p), std::string("#!/bin/sh\nexec '") + KV_TEST_CHILD +
                                          "' out '{\"message\":\"Готово\"}' kill SEGV\n");
       },
       [](const Package&) { return std::string("signal: segmentation fault"); }, "Готово\n"},
  };
  usecase::sync::SyncUseCase sync(platform::Env::Default());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Package pkg;
    InstallLauncher(pkg);
    c.damage(pkg);
    const auto r = sync.Exec(Params(pkg));
    EXPECT_EQ(r.err.Text(), c.error(pkg));
    EXPECT_EQ(r.output, c.output);
  }
}

// The watch loop on the real runner, with npm started from a place a test
// controls.
struct WatchRig {
  testutil::FaultyRunner runner;
  testutil::WatchWiring wiring{runner, kInterval};
  watch::WatchUseCase& watch = wiring.watch;
};

// Waits for a run's records up to "sync-start-watch".
void Watching(Recorder& rec) {
  ASSERT_TRUE(rec.WaitForCount(3)) << ::testing::PrintToString(rec.Records());
  ASSERT_EQ(rec.Kinds(),
            (Kinds{watch::kSyncStartSync, watch::kSyncEndSync, watch::kSyncStartWatch}));
}

// A run that watches after a failed one, and a change that starts a pass.
void WatchesAgain(WatchRig& rig, Package& pkg) {
  Recorder rec(rig.watch.Start(Params(pkg)));
  Watching(rec);
  const int runs = pkg.Runs();
  pkg.Touch("meta.json");
  ASSERT_TRUE(rec.WaitForCount(5));
  EXPECT_EQ(rec.Records()[4].Event, watch::kSyncEndSync);
  EXPECT_EQ(rec.Records()[4].Log, "pass " + std::to_string(runs + 1) + "\n");
  rig.watch.Stop({});
  ASSERT_TRUE(rec.WaitClosed());
}

TEST(FaultInjection, WatchStartWithAConfiguratorThatFails) {
  struct Case {
    const char* name;
    std::function<void(const Package&)> damage;
    std::function<void(const Package&)> repair;
    std::function<std::string(const Package&)> error;
  };
  const Case cases[] = {
      {"not executable", [](const Package& p) { testutil::SetMode(LauncherPath(p), 0644); },
       [](const Package& p) { testutil::SetMode(LauncherPath(p), 0755); },
       [](const Package& p) {
         return "не удалось выполнить синхронизацию: fork/exec " + LauncherPath(p) +
                ": permission denied:\n";
       }},
      {"killed in the middle of its output",
       [](const Package& p) { testutil::WriteFile(p / ".die-1", ""); }, [](const Package&) {},
       [](const Package&) {
         return std::string(
             "не удалось выполнить синхронизацию: signal: killed:\npass 1\n{\"message\":\"\xD0");
       }},
  };
  WatchRig rig;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Package pkg;
    InstallLauncher(pkg);
    c.damage(pkg);
    {
      Recorder rec(rig.watch.Start(Params(pkg)));
      ASSERT_TRUE(rec.WaitClosed());
      EXPECT_EQ(rec.Kinds(), (Kinds{watch::kSyncStartSync, watch::kSyncStartWatchError}));
      EXPECT_EQ(rec.Records().back().Error.Text(), c.error(pkg));
      EXPECT_EQ(rec.Records().back().Log, "");
    }
    c.repair(pkg);
    WatchesAgain(rig, pkg);
  }
}

TEST(FaultInjection, WatchGoesOnWhenALaterPassFails) {
  struct Case {
    const char* name;
    std::function<void(const Package&)> damage;
    std::function<void(const Package&)> repair;
    std::function<std::string(const Package&)> error;
    std::string log;
    int nextPass;
  };
  const Case cases[] = {
      {"configurator removed", [](const Package& p) { testutil::RemoveAll(LauncherPath(p)); },
       [](const Package& p) { InstallLauncher(p); },
       [](const Package& p) {
         return "fork/exec " + LauncherPath(p) + ": no such file or directory";
       },
       "", 2},
      {"configurator not executable",
       [](const Package& p) { testutil::SetMode(LauncherPath(p), 0644); },
       [](const Package& p) { testutil::SetMode(LauncherPath(p), 0755); },
       [](const Package& p) { return "fork/exec " + LauncherPath(p) + ": permission denied"; }, "",
       2},
      {"configurator killed in the middle of its output",
       [](const Package& p) { testutil::WriteFile(p / ".die-2", ""); }, [](const Package&) {},
       [](const Package&) { return std::string("signal: killed"); }, "pass 2\n{\"message\":\"\xD0",
       3},
  };
  WatchRig rig;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Package pkg;
    InstallLauncher(pkg);
    Recorder rec(rig.watch.Start(Params(pkg)));
    Watching(rec);
    c.damage(pkg);
    pkg.Touch("src/forms/main.json");
    ASSERT_TRUE(rec.WaitForCount(5));
    const watch::SyncIterationResult failed = rec.Records()[4];
    EXPECT_EQ(failed.Event, watch::kSyncError);
    EXPECT_EQ(failed.Error.Text(), c.error(pkg));
    EXPECT_EQ(failed.Log, c.log);

    c.repair(pkg);
    pkg.Touch("meta.json");
    ASSERT_TRUE(rec.WaitForCount(7));
    EXPECT_EQ(rec.Kinds(), (Kinds{watch::kSyncStartSync, watch::kSyncEndSync,
                                  watch::kSyncStartWatch, watch::kSyncStartSync, watch::kSyncError,
                                  watch::kSyncStartSync, watch::kSyncEndSync}));
    EXPECT_EQ(rec.Records()[6].Log, "pass " + std::to_string(c.nextPass) + "\n");
    rig.watch.Stop({});
    ASSERT_TRUE(rec.WaitClosed());
    EXPECT_EQ(rec.Kinds().back(), watch::kSyncEndWatch);
  }
}

TEST(FaultInjection, WatchStartWithNpmThatCannotRun) {
  struct Case {
    const char* name;
    std::function<void(const std::string& npm)> damage;
    std::string reason;
  };
  const Case cases[] = {
      {"npm missing", [](const std::string&) {}, "no such file or directory"},
      {"npm not executable",
       [](const std::string& npm) {
         testutil::WriteFile(npm, kToolScript);
         testutil::SetMode(npm, 0644);
       },
       "permission denied"},
  };
  WatchRig rig;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir bin;
    WriteScript(bin / "kv-configurator", kLauncherScript);
    const std::string npm = bin / "npm";
    rig.runner.Redirect("npm", npm);
    Package pkg;
    testutil::RemoveAll(pkg / "node_modules");
    c.damage(npm);
    {
      Recorder rec(rig.watch.Start(Params(pkg)));
      ASSERT_TRUE(rec.WaitClosed());
      EXPECT_EQ(rec.Kinds(), Kinds{watch::kSyncStartWatchError});
      EXPECT_EQ(rec.Records().back().Error.Text(),
                "ошибка выполнения npm install: fork/exec " + npm + ": " + c.reason);
      EXPECT_FALSE(testutil::Exists(pkg / "node_modules"));
    }
    // Once npm runs, the next start installs and watches.
    WriteScript(npm, kToolScript);
    WatchesAgain(rig, pkg);
    EXPECT_EQ(pkg.Runs(), 2);
  }
}

// ---------------------------------------------------------------------------
// The watch: a watched directory that turns unreadable

std::size_t Count(const Records& records, watch::SyncIterationEventType kind) {
  std::size_t n = 0;
  for (const auto& r : records) n += r.Event == kind;
  return n;
}

TEST(FaultInjection, WatchedDirectoryTurnsUnreadable) {
  Package pkg;
  testutil::FaultyListing listing;
  testutil::WatchWiring rig(listing, kInterval);
  Recorder rec(rig.watch.Start(Params(pkg)));
  Watching(rec);

  const std::string forms = pkg / "src/forms";
  listing.MakeUnreadable(forms);
  // Reported in every poll cycle while it lasts, and the run goes on.
  ASSERT_TRUE(rec.WaitFor([](const Records& r) { return Count(r, watch::kSyncError) >= 3; }));
  const std::string cannotOpen = "open " + forms + ": permission denied";
  // A cycle that was listing the directory when it closed fails on its entry.
  const std::string cannotQuery = "lstat " + forms + "/main.json: permission denied";
  std::string last;
  for (const auto& r : rec.Records()) {
    if (r.Event != watch::kSyncError) continue;
    last = r.Error.Text();
    EXPECT_TRUE(last == cannotOpen || last == cannotQuery) << last;
    EXPECT_EQ(r.Log, "");
  }
  EXPECT_EQ(last, cannotOpen);
  EXPECT_EQ(Count(rec.Records(), watch::kSyncStartWatchError), 0u);

  // Readable again, a change below it starts a pass. A cycle that failed
  // before reports that before the pass starts, and none fails after it.
  listing.Heal();
  const int runs = pkg.Runs();
  const std::string pass = "pass " + std::to_string(runs + 1) + "\n";
  pkg.Touch("src/forms/main.json");
  ASSERT_TRUE(rec.WaitFor([&](const Records& r) {
    return r.back().Event == watch::kSyncEndSync && r.back().Log == pass;
  })) << ::testing::PrintToString(rec.Records());
  const Kinds kinds = rec.Kinds();
  std::size_t lastError = 0;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (kinds[i] == watch::kSyncError) lastError = i;
  }
  EXPECT_EQ(Kinds(kinds.begin() + static_cast<std::ptrdiff_t>(lastError) + 1, kinds.end()),
            (Kinds{watch::kSyncStartSync, watch::kSyncEndSync}))
      << "no error once it can be listed again";

  rig.watch.Stop({});
  ASSERT_TRUE(rec.WaitClosed());
  EXPECT_EQ(rec.Kinds().back(), watch::kSyncEndWatch);
}

// ---------------------------------------------------------------------------
// The bug report on a disk that fills

constexpr std::int64_t kNow = 1765850000;

TEST(FaultInjection, BugReportOnAFullDisk) {
  using Guard = std::shared_ptr<void>;
  struct Case {
    const char* name;
    std::function<Guard(testutil::FaultyFileSystem&, const std::string& pkg)> fault;
    bool earlierReport;  // a report of the same second is on disk already
    bool leavesCutFile;
    // The reason given, for the report's path, up to `reasonEnd`.
    std::function<std::string(const std::string& file)> reason;
    std::string reasonEnd;
  };
  const auto noRoom = [](const std::string& f) {
    return "write " + f + ": no space left on device";
  };
  const Case cases[] = {
      {"no room: the old report stays",
       [](testutil::FaultyFileSystem& fs, const std::string&) {
         fs.FillDisk(256);
         return Guard();
       },
       true, false, noRoom, ""},
      {"no room: a store that writes in place leaves a cut file",
       [](testutil::FaultyFileSystem& fs, const std::string&) {
         fs.FillDisk(256, /*leaveCutFile=*/true);
         return Guard();
       },
       false, true, noRoom, ""},
      {"no room for the report's directory",
       [](testutil::FaultyFileSystem& fs, const std::string& pkg) {
         testutil::RemoveAll(pkg + "/.kv-workspace");
         fs.FillDisk(256);
         return Guard();
       },
       false, false,
       [](const std::string& f) {
         return "mkdir " + f.substr(0, f.rfind('/')) + ": no space left on device";
       },
       ""},
      {"the system's write fails past 256 bytes",
       [](testutil::FaultyFileSystem&, const std::string&) {
         return Guard(std::make_shared<testutil::FileSizeLimit>(256));
       },
       true, false, [](const std::string& f) { return "write " + f + ".tmp-"; },
       ": file too large"},
  };
  const std::string failed = "Не удалось записать отчёт об ошибке:\n";
  const std::string shown = "Приложите содержимое следующего файла к описанию бага:\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir work, user, pkg;
    testutil::MakeDirs(pkg / "src");
    testutil::WriteFile(pkg / "src/a.js", "a");
    testutil::WriteFile(pkg / "src/z.js", "zz");
    testutil::UserDirPaths paths(user.path());
    testutil::MemoryCredentials creds(paths);
    testutil::FaultyFileSystem fs(creds);
    testutil::FixedClock clock(kNow, fs);
    const std::string file = pkg / ".kv-workspace/report_1765850000.log";
    Window win({work.path(), "dsn", "", &creds}, clock,
               SyncConfiguration{"h:26379", "m", "pw", pkg.path(), "dev"});
    if (c.earlierReport) testutil::WriteFile(file, "an earlier report\n");
    ui::UIAppTestAccess steps(win.app);
    steps.addLog(
        steps.newLog(logs::UILogTypeError, "Ошибка итерации синхронизации", "signal: killed:\n"));
    Files before, after;
    {
      Guard fault = c.fault(fs, pkg.path());
      before = Snapshot({pkg.path()});
      const std::string want = "cannot write the bug report: " + c.reason(file);
      const auto [path, err] = win.parts.bugReport.Exec(win.app.appState(), win.app.logs.Get());
      EXPECT_EQ(path, file);
      EXPECT_TRUE(err.Text().starts_with(want) && err.Text().ends_with(c.reasonEnd)) << err.Text();
      win.app.onBugReportTapped();
      after = Snapshot({pkg.path()});
    }
    // Nothing partial is offered as the report: the reason is.
    const auto dialogs = win.toolkit.Dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].kind, "error");
    EXPECT_EQ(dialogs[0].title, "BugReport");
    EXPECT_TRUE(
        dialogs[0].message.starts_with(failed + "cannot write the bug report: " + c.reason(file)) &&
        dialogs[0].message.ends_with(c.reasonEnd))
        << dialogs[0].message;
    EXPECT_FALSE(dialogs[0].quitOnClose);
    if (!c.leavesCutFile) {
      EXPECT_EQ(after, before) << "the disk is as it was, no temporary file";
    }

    // With room again the next report is written whole and shown.
    fs.Heal();
    win.app.onBugReportTapped();
    const auto next = win.toolkit.Dialogs();
    ASSERT_EQ(next.size(), 2u);
    EXPECT_EQ(next[1].kind, "info");
    EXPECT_EQ(next[1].message, shown + file);
    const std::string text = testutil::ReadFile(file).value_or("");
    EXPECT_TRUE(text.starts_with("Статус синхронизации: Ожидание настроек\n")) << text;
    EXPECT_NE(text.find("\nMessage: signal: killed:\n\n"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("\n" + pkg / "src/z.js: 2")) << text;
    if (c.leavesCutFile) {
      EXPECT_EQ(after.at(file), text.substr(0, 256));
    }
  }
}

}  // namespace

#endif  // _WIN32
