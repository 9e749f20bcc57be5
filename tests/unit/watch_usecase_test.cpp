// The watch loop end to end on real packages, with a shell launcher standing
// in for the configurator and a short poll interval. Nothing here waits for
// time: a configurator that must still be running is held on its gate, and
// "nothing more happens" is read once later poll cycles have gone by.
#include "usecase/watch/watch_usecase.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>

#include "platform/paths.h"
#include "usecase/lock/package_lock.h"
#include "watch_harness.h"

namespace {

using namespace std::chrono_literals;
using testutil::Package;
using testutil::Recorder;
namespace watch = usecase::watch;
using Kinds = std::vector<watch::SyncIterationEventType>;

constexpr auto kInterval = 40ms;
// Only to end a hung test; nothing is timed.
constexpr auto kDeadline = 20s;

std::string Joined(const Package& pkg, const char* name) {
  return platform::JoinPath({pkg.path(), name});
}

// The use case's platform: the real one, which counts the status queries of
// every path (each poll cycle begins with those of the watched paths) and
// fails the calls a test picks for a path.
class WatchEnv : public platform::EnvWrapper {
 public:
  WatchEnv() : EnvWrapper(platform::Env::Default()) {}

  void FailStat(const std::string& path, std::string text) { Fail(statFaults_, path, text); }
  void FailOpen(const std::string& path, std::string text) { Fail(openFaults_, path, text); }
  void FailExists(const std::string& path, std::string text) { Fail(existsFaults_, path, text); }

  // How many times the status of `path` was queried.
  int Stats(const std::string& path) {
    std::lock_guard lock(mu_);
    return stats_[path];
  }

  // Waits until `n` more poll cycles have begun, a cycle being known by the
  // status query of `root`, a watched path listed first. When `n` is 2 a
  // change made before the call has been listed by a whole cycle, and what
  // that cycle delivered has been taken. False on timeout.
  bool Cycles(const std::string& root, int n) {
    std::unique_lock lock(mu_);
    const int target = stats_[root] + n;
    return cv_.wait_for(lock, kDeadline, [&] { return stats_[root] >= target; });
  }

  platform::StatResult Stat(const std::string& path) override {
    {
      std::lock_guard lock(mu_);
      ++stats_[path];
      cv_.notify_all();
      if (auto it = statFaults_.find(path); it != statFaults_.end()) {
        return {{}, common::Error::New(it->second)};
      }
    }
    return EnvWrapper::Stat(path);
  }
  platform::OpenResult OpenDirectory(platform::Directory* parent, std::string_view name,
                                     const std::string& path) override {
    if (auto text = Fault(openFaults_, path)) return {nullptr, common::Error::New(*text)};
    return EnvWrapper::OpenDirectory(parent, name, path);
  }
  common::Error Exists(const std::string& path) override {
    if (auto text = Fault(existsFaults_, path)) return common::Error::New(*text);
    return EnvWrapper::Exists(path);
  }
  platform::ProcessOutcome Run(const platform::ProcessSpec& spec) override {
    {
      std::lock_guard lock(mu_);
      mostAtOnce_ = std::max(mostAtOnce_, ++running_);
    }
    platform::ProcessOutcome outcome = EnvWrapper::Run(spec);
    std::lock_guard lock(mu_);
    --running_;
    return outcome;
  }
  // The most child processes that were running at one time.
  int MostRunsAtOnce() {
    std::lock_guard lock(mu_);
    return mostAtOnce_;
  }

 private:
  using Faults = std::map<std::string, std::string>;
  void Fail(Faults& faults, const std::string& path, std::string text) {
    std::lock_guard lock(mu_);
    faults[path] = std::move(text);
  }
  std::optional<std::string> Fault(const Faults& faults, const std::string& path) {
    std::lock_guard lock(mu_);
    auto it = faults.find(path);
    if (it == faults.end()) return std::nullopt;
    return it->second;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, int> stats_;
  Faults statFaults_, openFaults_, existsFaults_;
  int running_ = 0, mostAtOnce_ = 0;
};

class WatchTest : public ::testing::Test {
 protected:
  WatchTest() { Renew(); }

  event::SyncEventParams Params(const Package& pkg) const {
    return {pkg.path(), "dev-factory", "h:26379", "m", "pw"};
  }
  // Waits for the run's records up to "sync-start-watch".
  void Watching(Recorder& rec) {
    ASSERT_TRUE(rec.WaitForCount(3)) << ::testing::PrintToString(rec.Records());
    ASSERT_EQ(rec.Kinds(),
              (Kinds{watch::kSyncStartSync, watch::kSyncEndSync, watch::kSyncStartWatch}));
  }
  // Waits until a change just made has been listed and what it delivered
  // taken, and one more poll interval has gone by, so that a pass it started
  // has shown itself. `root` is a watched path of the package that still
  // exists.
  void Seen(const Package& pkg, const char* root = "src") {
    ASSERT_TRUE(env_.Cycles(Joined(pkg, root), 3)) << "the watcher stopped polling";
  }
  ~WatchTest() override { Finish(); }

  // Stops the current run and waits for every thread of every run to end.
  void Finish() {
    auto done = std::async(std::launch::async, [this] { watch_.reset(); });
    if (done.wait_for(kDeadline) != std::future_status::ready) {
      // A thread that never ends cannot be unwound; say so and leave at once.
      ADD_FAILURE() << "the watch loop's threads did not end";
      std::fprintf(stderr, "%s: the watch loop's threads did not end\n",
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
      std::_Exit(1);
    }
  }
  // A fresh use case on the same environment.
  void Renew(std::chrono::milliseconds previousPassLimit = kDeadline) {
    watch_.emplace(sync_, deps_, env_, watch::WatchUseCase::Options{kInterval, previousPassLimit});
  }

  WatchEnv env_;
  usecase::sync::SyncUseCase sync_{env_};
  usecase::deps::DepsUseCase deps_{platform::Env::Default()};
  std::optional<watch::WatchUseCase> watch_;
};

TEST_F(WatchTest, WatchesAndPassesOnChange) {
  Package pkg;
  testutil::WriteFile(pkg / "src/.hidden", "x");
  testutil::MakeHidden(pkg / "src/.hidden");
  Recorder rec(watch_->Start(Params(pkg)));
  Watching(rec);
  EXPECT_EQ(rec.Records()[1].Log, "pass 1\n");

  pkg.Touch("src/forms/main.json");
  ASSERT_TRUE(rec.WaitForCount(5));
  EXPECT_EQ(rec.Records()[3].Event, watch::kSyncStartSync);
  EXPECT_EQ(rec.Records()[4].Event, watch::kSyncEndSync);
  EXPECT_EQ(rec.Records()[4].Log, "pass 2\n");

  // Each watched name counts; a hidden file does not (changing one in place
  // leaves its directory's modification time alone).
  pkg.Touch("meta.json");
  ASSERT_TRUE(rec.WaitForCount(7));
  pkg.Touch("src/.hidden");
  Seen(pkg);
  EXPECT_EQ(pkg.Runs(), 3);
  EXPECT_EQ(rec.Kinds().size(), 7u);

  watch_->Stop({});
  ASSERT_TRUE(rec.WaitClosed());
  EXPECT_EQ(rec.Kinds().back(), watch::kSyncEndWatch);
  EXPECT_EQ(rec.Records().back().Log, "");
  EXPECT_FALSE(rec.Records().back().Error);
}

TEST_F(WatchTest, StartWhileCurrentGivesTheSameQueue) {
  Package pkg, other;
  auto queue = watch_->Start(Params(pkg));
  EXPECT_EQ(watch_->Start(Params(other)), queue);
  Recorder rec(queue);
  Watching(rec);
  watch_->Stop({});
  ASSERT_TRUE(rec.WaitClosed());
  Finish();
  EXPECT_EQ(other.Runs(), 0);
}

TEST_F(WatchTest, StartFailures) {
  struct Case {
    const char* name;
    std::function<void(Package&)> damage;
    Kinds kinds;
    std::function<std::string(const Package&)> error;
  };
  const Case cases[] = {
      {"no src",
       [](Package& p) { std::filesystem::remove_all(p / "src"); },
       {watch::kSyncStartWatchError},
       [](const Package& p) {
         return "неверный путь до пакета '" + p.path() + "': не найден package.json";
       }},
      {"no launcher",
       [](Package& p) { std::filesystem::remove(p / "node_modules/.bin/kv-configurator"); },
       {watch::kSyncStartWatchError},
       [](const Package& p) {
         return "исполняемый скрипт " +
                platform::JoinPath({p.path(), "node_modules", ".bin", "kv-configurator"}) +
                " не найден, проверьте что в зависимостях вашего "
                "пакета(или зависимостях зависимостей) имеется @kv/configurator-cli либо "
                "@kv/factory";
       }},
      {"first pass fails",
       [](Package& p) { p.SetExit(2); },
       {watch::kSyncStartSync, watch::kSyncStartWatchError},
       [](const Package&) {
         return std::string("не удалось выполнить синхронизацию: exit status 2:\npass 1\n");
       }},
  };
  for (const Case& c : cases) {
    Package pkg;
    c.damage(pkg);
    Recorder rec(watch_->Start(Params(pkg)));
    ASSERT_TRUE(rec.WaitClosed()) << c.name;
    EXPECT_EQ(rec.Kinds(), c.kinds) << c.name;
    EXPECT_EQ(rec.Records().back().Error.Text(), c.error(pkg)) << c.name;
    EXPECT_EQ(rec.Records().back().Log, "") << c.name;
    // The run is over: a new start makes a new run.
    Package good;
    Recorder next(watch_->Start(Params(good)));
    Watching(next);
    watch_->Stop({});
  }
}

// A package another holder synchronises (here a lock of the test's own,
// which the use case's runs do not share) is refused as a failed package
// check is, before anything is installed or applied; once the holder lets
// go, the next start runs.
TEST_F(WatchTest, APackageAnotherHolderSynchronisesIsRefused) {
  Package pkg;
  auto [held, err] =
      usecase::lock::LockPackage(platform::Env::Default(), pkg.path(), usecase::lock::kHolderCheck);
  ASSERT_FALSE(err) << err.Text();
  Recorder rec(watch_->Start(Params(pkg)));
  ASSERT_TRUE(rec.WaitClosed());
  EXPECT_EQ(rec.Kinds(), (Kinds{watch::kSyncStartWatchError}));
  EXPECT_EQ(rec.Records().back().Error.Text(),
            "Пакет уже синхронизирует другой процесс kv-workspace (PID " +
                std::to_string(getpid()) + ")");
  EXPECT_EQ(pkg.Runs(), 0);

  held.reset();
  Recorder next(watch_->Start(Params(pkg)));
  Watching(next);
  // A later run of this use case for the same package takes the lock over
  // from the one before, whose configurator may still run.
  watch_->Stop({});
  ASSERT_TRUE(next.WaitClosed());
  Recorder again(watch_->Start(Params(pkg)));
  Watching(again);
  watch_->Stop({});
}

TEST_F(WatchTest, PathThatCannotBeAddedEndsTheRun) {
  struct Case {
    const char* name;
    const char* path;  // the watched name the fault is for
    void (WatchEnv::*fail)(const std::string&, std::string);
    const char* reason;  // after "<call> <path>: "
    const char* call;
    bool fatal;
  };
  const Case cases[] = {
      {"src cannot be opened", "src", &WatchEnv::FailOpen, "permission denied", "open", true},
      {"status of overrides fails", "overrides", &WatchEnv::FailStat, "input/output error", "lstat",
       true},
      {"status of meta.json fails", "meta.json", &WatchEnv::FailStat, "permission denied", "lstat",
       true},
      // Only "does not exist" skips a name; any other answer adds it.
      {"existence of meta.json unknown", "meta.json", &WatchEnv::FailExists, "permission denied",
       "stat", false},
  };
  for (const Case& c : cases) {
    Renew();
    Package pkg;
    const std::string path = Joined(pkg, c.path);
    const std::string fault = std::string(c.call) + " " + path + ": " + c.reason;
    (env_.*c.fail)(path, fault);
    Recorder rec(watch_->Start(Params(pkg)));
    if (!c.fatal) {
      Watching(rec);
      pkg.Touch(c.path);
      ASSERT_TRUE(rec.WaitForCount(5)) << c.name << ": " << ::testing::PrintToString(rec.Records());
      EXPECT_EQ(rec.Records()[4].Log, "pass 2\n") << c.name;
      Finish();
      continue;
    }
    ASSERT_TRUE(rec.WaitClosed()) << c.name;
    EXPECT_EQ(rec.Kinds(),
              (Kinds{watch::kSyncStartSync, watch::kSyncEndSync, watch::kSyncStartWatchError}))
        << c.name;
    const watch::SyncIterationResult last = rec.Records().back();
    EXPECT_EQ(last.Error.Text(),
              "не удалось добавить директорию " + path + " под наблюдение watcher`а: " + fault)
        << c.name;
    EXPECT_EQ(last.Log, "") << c.name;
    Finish();
    // No poll cycle ever ran: the one status query of src is its add's.
    EXPECT_LE(env_.Stats(Joined(pkg, "src")), 1) << c.name;
    EXPECT_EQ(pkg.Runs(), 1) << c.name;
  }
}

TEST_F(WatchTest, StopDuringFirstPass) {
  Package pkg;
  pkg.Gate(1);
  Recorder rec(watch_->Start(Params(pkg)));
  ASSERT_TRUE(rec.WaitForCount(1));
  ASSERT_TRUE(pkg.WaitStarted(1));  // the configurator runs
  watch_->Stop({});
  ASSERT_TRUE(rec.WaitClosed());
  EXPECT_EQ(rec.Kinds(), (Kinds{watch::kSyncStartSync, watch::kSyncEndWatch}));
  // The configurator finishes in the background; nothing else follows, and
  // once every thread has ended no path was ever listed.
  pkg.Release(1);
  Finish();
  EXPECT_EQ(pkg.Runs(), 1);
  EXPECT_EQ(rec.Kinds().size(), 2u);
  EXPECT_EQ(env_.Stats(Joined(pkg, "src")), 0) << "watching began";
}

TEST_F(WatchTest, PackageWithoutOverrides) {
  Package pkg(/*withOverrides=*/false);
  Recorder rec(watch_->Start(Params(pkg)));
  Watching(rec);
  pkg.Touch("package.json");
  ASSERT_TRUE(rec.WaitForCount(5));
  EXPECT_EQ(rec.Kinds()[4], watch::kSyncEndSync);
  watch_->Stop({});
}

TEST_F(WatchTest, DeletedSrcIsReportedOnceAndDropped) {
  Package pkg;
  Recorder rec(watch_->Start(Params(pkg)));
  Watching(rec);
  // Moved away in one step, so no poll cycle sees it half deleted.
  testutil::Rename(pkg / "src", pkg / ".old-src");
  ASSERT_TRUE(rec.WaitForCount(4));
  std::size_t at = 3;
#ifdef _WIN32
  // Wine holds a directory for a moment while it is renamed: a cycle may
  // find it unreadable before it finds it gone.
  while (rec.Records()[at].Error.Text().ends_with(": sharing violation")) {
    ASSERT_TRUE(rec.WaitForCount(++at + 1));
  }
#endif
  const auto r = rec.Records()[at];
  EXPECT_EQ(r.Event, watch::kSyncError);
  EXPECT_EQ(r.Error.Text(), "error: watched file or folder deleted");
  EXPECT_EQ(r.Log, "");
  // Recreated, src stays unwatched; the other paths still count.
  testutil::MakeDirs(pkg / "src");
  pkg.Touch("src/new.json");
  Seen(pkg, "overrides");
  EXPECT_EQ(rec.Kinds().size(), at + 1);
  EXPECT_EQ(pkg.Runs(), 1);
  pkg.Touch("package.json");
  ASSERT_TRUE(rec.WaitForCount(at + 3));
  EXPECT_EQ(rec.Kinds()[at + 2], watch::kSyncEndSync);
  watch_->Stop({});
}

TEST_F(WatchTest, ChangesDuringAPassGiveExactlyOneMorePass) {
  Package pkg;
  pkg.Gate(2);
  Recorder rec(watch_->Start(Params(pkg)));
  Watching(rec);
  pkg.Touch("src/forms/main.json");
  ASSERT_TRUE(rec.WaitForCount(4));
  ASSERT_TRUE(pkg.WaitStarted(2));  // pass 2 is held on its gate
  // Each change is delivered by a cycle of its own while pass 2 runs.
  for (int i = 0; i < 4; ++i) {
    pkg.Touch(i % 2 ? "meta.json" : "src/forms/main.json");
    Seen(pkg);
  }
  pkg.Release(2);
  ASSERT_TRUE(rec.WaitForCount(7))
      << testing::PrintToString(rec.Records()) << ", runs " << pkg.Runs();
  ASSERT_TRUE(pkg.WaitEnded(3));
  Seen(pkg);
  EXPECT_EQ(pkg.Runs(), 3);
  EXPECT_EQ(rec.Kinds(), (Kinds{watch::kSyncStartSync, watch::kSyncEndSync, watch::kSyncStartWatch,
                                watch::kSyncStartSync, watch::kSyncEndSync, watch::kSyncStartSync,
                                watch::kSyncEndSync}));
  EXPECT_EQ(rec.Records()[4].Log, "pass 2\n");
  EXPECT_EQ(rec.Records()[6].Log, "pass 3\n");
  watch_->Stop({});
  ASSERT_TRUE(rec.WaitClosed());
  Finish();
  EXPECT_EQ(pkg.Runs(), 3);
  EXPECT_EQ(rec.Kinds().size(), 8u);
}

// A burst of changes gives one pass, and one more for what came while it
// ran: an editor's save, a generator writing many files.
TEST_F(WatchTest, BurstsOfChangesFold) {
  struct Case {
    const char* what;
    std::function<void(const Package&)> burst;
  };
  const Case cases[] = {
      {"an editor's save",
       [](const Package& pkg) {
         testutil::WriteFile(pkg / "src/forms/.main.json.swp", "{\"saved\":1}");
         testutil::Rename(pkg / "src/forms/.main.json.swp", pkg / "src/forms/main.json");
         testutil::SetTimes(pkg / "src/forms", 1'700'000'000);
       }},
      {"a generator writing 20 files",
       [](const Package& pkg) {
         testutil::MakeDirs(pkg / "src/gen");
         for (int i = 0; i < 20; ++i) {
           testutil::WriteFile(pkg / ("src/gen/f" + std::to_string(i) + ".json"), "{}");
         }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Package pkg;
    pkg.Gate(2);
    Recorder rec(watch_->Start(Params(pkg)));
    Watching(rec);
    c.burst(pkg);
    ASSERT_TRUE(pkg.WaitStarted(2)) << "the burst started no pass";
    // Every change of the burst has been listed and handed over while pass 2
    // is held; what came after its start is owed one pass at most.
    Seen(pkg);
    pkg.Release(2);
    ASSERT_TRUE(pkg.WaitEnded(2));
    Seen(pkg);
    if (pkg.Runs() == 3) {
      ASSERT_TRUE(pkg.WaitEnded(3));
    }
    Seen(pkg);
    EXPECT_LE(pkg.Runs(), 3) << testing::PrintToString(rec.Kinds());
    watch_->Stop({});
    ASSERT_TRUE(rec.WaitClosed());
    Finish();
    Renew();
  }
}

TEST_F(WatchTest, ChangesDuringTheFirstPassStartNoPass) {
  Package pkg;
  pkg.Gate(1);
  Recorder rec(watch_->Start(Params(pkg)));
  ASSERT_TRUE(rec.WaitForCount(1));
  ASSERT_TRUE(pkg.WaitStarted(1));
  pkg.Touch("src/forms/main.json");
  pkg.Touch("meta.json");
  pkg.Release(1);
  Watching(rec);
  Seen(pkg);
  EXPECT_EQ(pkg.Runs(), 1);
  EXPECT_EQ(rec.Kinds().size(), 3u);
  watch_->Stop({});
}

TEST_F(WatchTest, LaterPassFailureIsNotFatal) {
  Package pkg;
  pkg.SetExit(5, 2);
  Recorder rec(watch_->Start(Params(pkg)));
  Watching(rec);
  pkg.Touch("src/forms/main.json");
  ASSERT_TRUE(rec.WaitForCount(5));
  EXPECT_EQ(rec.Records()[4].Event, watch::kSyncError);
  EXPECT_EQ(rec.Records()[4].Error.Text(), "exit status 5");
  EXPECT_EQ(rec.Records()[4].Log, "pass 2\n");
  pkg.Touch("src/forms/main.json");
  ASSERT_TRUE(rec.WaitForCount(7));
  EXPECT_EQ(rec.Records()[6].Event, watch::kSyncEndSync);
  watch_->Stop({});
}

// A configurator of a stopped run that ends, well or badly, while a new run
// is current: its records are dropped and the new run goes on untouched.
TEST_F(WatchTest, OldRunNeverReachesTheNewQueue) {
  struct Case {
    const char* name;
    int held;  // the old run's configurator run, held until the new run watches
    int exit;
    Kinds old;  // the old run's records
  };
  const Case cases[] = {
      {"a later pass that succeeds",
       2,
       0,
       {watch::kSyncStartSync, watch::kSyncEndSync, watch::kSyncStartWatch, watch::kSyncStartSync,
        watch::kSyncEndWatch}},
      {"a later pass that fails",
       2,
       5,
       {watch::kSyncStartSync, watch::kSyncEndSync, watch::kSyncStartWatch, watch::kSyncStartSync,
        watch::kSyncEndWatch}},
      {"a first pass that fails", 1, 2, {watch::kSyncStartSync, watch::kSyncEndWatch}},
  };
  for (const Case& c : cases) {
    Renew();
    Package pkg;
    pkg.Gate(c.held);
    pkg.SetExit(c.exit, c.held);
    Recorder first(watch_->Start(Params(pkg)));
    if (c.held > 1) {
      Watching(first);
      ASSERT_FALSE(HasFatalFailure()) << c.name;
      pkg.Touch("src/forms/main.json");
    }
    ASSERT_TRUE(first.WaitForCount(c.old.size() - 1)) << c.name;
    // Its configurator has counted itself (a process starts slowly under Wine).
    ASSERT_TRUE(pkg.WaitStarted(c.held)) << c.name;
    watch_->Stop({});
    ASSERT_TRUE(first.WaitClosed()) << c.name;
    EXPECT_EQ(first.Kinds(), c.old) << c.name;

    // The new run's first pass waits for the old configurator, which ends
    // while the new run is current.
    auto queue = watch_->Start(Params(pkg));
    Recorder second(queue);
    ASSERT_TRUE(second.WaitForCount(1)) << c.name;
    pkg.Release(c.held);
    ASSERT_TRUE(pkg.WaitEnded(c.held)) << c.name;
    Watching(second);
    ASSERT_FALSE(HasFatalFailure()) << c.name;
    // The new run goes on watching, and is still the current one.
    pkg.Touch("src/forms/main.json");
    ASSERT_TRUE(second.WaitForCount(5)) << c.name;
    auto again = watch_->Start(Params(pkg));
    EXPECT_TRUE(again == queue) << c.name << ": the old run ended the new one";
    std::optional<Recorder> stray;  // a run made by mistake needs a consumer to stop
    if (again != queue) stray.emplace(again);
    watch_->Stop({});
    ASSERT_TRUE(second.WaitClosed()) << c.name;
    Finish();  // every thread of both runs has ended

    const std::string held = "pass " + std::to_string(c.held) + "\n";
    const auto records = second.Records();
    EXPECT_EQ(second.Kinds(),
              (Kinds{watch::kSyncStartSync, watch::kSyncEndSync, watch::kSyncStartWatch,
                     watch::kSyncStartSync, watch::kSyncEndSync, watch::kSyncEndWatch}))
        << c.name;
    for (const auto& r : records) {
      EXPECT_NE(r.Log, held) << c.name;
      EXPECT_FALSE(r.Error) << c.name << ": " << r.Error.Text();
    }
    EXPECT_EQ(first.Kinds(), c.old) << c.name;
  }
}

// A stopped run's configurator that is still applying when the next run
// starts: the new run's first pass waits for it, and ends its whole tree once
// the limit has passed, so two configurators never run at once.
TEST_F(WatchTest, NextRunsPassWaitsForAStoppedRunsPass) {
  struct Case {
    const char* name;
    std::chrono::milliseconds limit;
    bool released;  // the old configurator is let go within the limit
  };
  const Case cases[] = {
      {"the old pass ends in time", kDeadline, true},
      {"the old pass outlives the limit", 100ms, false},
  };
  for (const Case& c : cases) {
    Renew(c.limit);
    Package pkg;
    pkg.Gate(2);
    Recorder first(watch_->Start(Params(pkg)));
    Watching(first);
    ASSERT_FALSE(HasFatalFailure()) << c.name;
    pkg.Touch("src/forms/main.json");
    ASSERT_TRUE(pkg.WaitStarted(2)) << c.name;
    watch_->Stop({});
    ASSERT_TRUE(first.WaitClosed()) << c.name;

    Recorder second(watch_->Start(Params(pkg)));
    if (c.released) {
      ASSERT_TRUE(second.WaitForCount(1)) << c.name;
      pkg.Release(2);
    }
    Watching(second);
    ASSERT_FALSE(HasFatalFailure()) << c.name;
    EXPECT_EQ(second.Records()[1].Log, "pass 3\n") << c.name;
    EXPECT_EQ(env_.MostRunsAtOnce(), 1) << c.name << ": two configurators ran at once";
    // Ended by the new run, the old one never reached its end.
    EXPECT_EQ(pkg.Ended(2), c.released) << c.name;
    watch_->Stop({});
    ASSERT_TRUE(second.WaitClosed()) << c.name;
    Finish();
    EXPECT_EQ(first.Kinds(),
              (Kinds{watch::kSyncStartSync, watch::kSyncEndSync, watch::kSyncStartWatch,
                     watch::kSyncStartSync, watch::kSyncEndWatch}))
        << c.name;
  }
}

TEST_F(WatchTest, StopWithoutRunSendsNothing) {
  watch_->Stop({});
  watch_->Stop(common::Error::New("ignored"));
  Package pkg;
  Recorder rec(watch_->Start(Params(pkg)));
  Watching(rec);
  watch_->Stop(common::Error::New("boom"));
  ASSERT_TRUE(rec.WaitClosed());
  EXPECT_EQ(rec.Kinds().back(), watch::kSyncStartWatchError);
  EXPECT_EQ(rec.Records().back().Error.Text(), "boom");
  watch_->Stop({});
  EXPECT_EQ(rec.Kinds().size(), 4u);
}

}  // namespace
