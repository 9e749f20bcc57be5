// The watch loop end to end on real packages, with a shell launcher standing
// in for the configurator and a short poll interval.
#include "usecase/watch/watch_usecase.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "platform/paths.h"
#include "watch_harness.h"

namespace {

using namespace std::chrono_literals;
using testutil::Package;
using testutil::Recorder;
namespace watch = usecase::watch;
using Kinds = std::vector<watch::SyncIterationEventType>;

constexpr auto kInterval = 40ms;

class WatchTest : public ::testing::Test {
 protected:
  event::SyncEventParams Params(const Package& pkg) const {
    return {pkg.path(), "dev-factory", "h:26379", "m", "pw"};
  }
  // Waits for the run's records up to "sync-start-watch".
  void Watching(Recorder& rec) {
    ASSERT_TRUE(rec.WaitForCount(3)) << ::testing::PrintToString(rec.Kinds());
    ASSERT_EQ(rec.Kinds(),
              (Kinds{watch::kSyncStartSync, watch::kSyncEndSync, watch::kSyncStartWatch}));
  }
  // A few poll cycles with nothing expected to happen.
  static void Quiet() { std::this_thread::sleep_for(kInterval * 6); }

  usecase::sync::SyncUseCase sync_{platform::Env::Default()};
  usecase::deps::DepsUseCase deps_{platform::Env::Default()};
  std::mutex mu_;
  watch::WatchUseCase watch_{sync_, deps_, mu_, platform::Env::Default(), {kInterval}};
};

TEST_F(WatchTest, WatchesAndPassesOnChange) {
  Package pkg;
  testutil::WriteFile(pkg / "src/.hidden", "x");
  testutil::MakeHidden(pkg / "src/.hidden");
  Recorder rec(watch_.Start(Params(pkg)));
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
  Quiet();
  EXPECT_EQ(pkg.Runs(), 3);

  watch_.Stop({});
  ASSERT_TRUE(rec.WaitClosed());
  EXPECT_EQ(rec.Kinds().back(), watch::kSyncEndWatch);
  EXPECT_EQ(rec.Records().back().Log, "");
  EXPECT_FALSE(rec.Records().back().Error);
}

TEST_F(WatchTest, StartWhileCurrentGivesTheSameQueue) {
  Package pkg, other;
  auto queue = watch_.Start(Params(pkg));
  EXPECT_EQ(watch_.Start(Params(other)), queue);
  Recorder rec(queue);
  Watching(rec);
  watch_.Stop({});
  ASSERT_TRUE(rec.WaitClosed());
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
    Recorder rec(watch_.Start(Params(pkg)));
    ASSERT_TRUE(rec.WaitClosed()) << c.name;
    EXPECT_EQ(rec.Kinds(), c.kinds) << c.name;
    EXPECT_EQ(rec.Records().back().Error.Text(), c.error(pkg)) << c.name;
    EXPECT_EQ(rec.Records().back().Log, "") << c.name;
    // The run is over: a new start makes a new run.
    Package good;
    Recorder next(watch_.Start(Params(good)));
    Watching(next);
    watch_.Stop({});
  }
}

TEST_F(WatchTest, StopDuringFirstPass) {
  Package pkg;
  pkg.SetSleep(400, 1);
  Recorder rec(watch_.Start(Params(pkg)));
  ASSERT_TRUE(rec.WaitForCount(1));
  while (pkg.Runs() == 0) std::this_thread::sleep_for(5ms);  // the configurator runs
  watch_.Stop({});
  ASSERT_TRUE(rec.WaitClosed());
  EXPECT_EQ(rec.Kinds(), (Kinds{watch::kSyncStartSync, watch::kSyncEndWatch}));
  // The configurator finishes in the background; nothing else follows and no
  // watching begins.
  std::this_thread::sleep_for(600ms);
  pkg.Touch("src/forms/main.json");
  Quiet();
  EXPECT_EQ(pkg.Runs(), 1);
}

TEST_F(WatchTest, PackageWithoutOverrides) {
  Package pkg(/*withOverrides=*/false);
  Recorder rec(watch_.Start(Params(pkg)));
  Watching(rec);
  pkg.Touch("package.json");
  ASSERT_TRUE(rec.WaitForCount(5));
  EXPECT_EQ(rec.Kinds()[4], watch::kSyncEndSync);
  watch_.Stop({});
}

TEST_F(WatchTest, DeletedSrcIsReportedOnceAndDropped) {
  Package pkg;
  Recorder rec(watch_.Start(Params(pkg)));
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
  Quiet();
  EXPECT_EQ(rec.Kinds().size(), at + 1);
  EXPECT_EQ(pkg.Runs(), 1);
  pkg.Touch("package.json");
  ASSERT_TRUE(rec.WaitForCount(at + 3));
  EXPECT_EQ(rec.Kinds()[at + 2], watch::kSyncEndSync);
  watch_.Stop({});
}

TEST_F(WatchTest, ChangesDuringAPassGiveExactlyOneMorePass) {
  Package pkg;
  pkg.SetSleep(500, 2);
  Recorder rec(watch_.Start(Params(pkg)));
  Watching(rec);
  pkg.Touch("src/forms/main.json");
  ASSERT_TRUE(rec.WaitForCount(4));  // pass 2 is running for 500 ms
  for (int i = 0; i < 4; ++i) {
    pkg.Touch(i % 2 ? "meta.json" : "src/forms/main.json");
    std::this_thread::sleep_for(kInterval * 2);
  }
  ASSERT_TRUE(rec.WaitForCount(7)) << testing::PrintToString(rec.Kinds()) << ", runs "
                                   << pkg.Runs();
  Quiet();
  Quiet();
  EXPECT_EQ(pkg.Runs(), 3);
  EXPECT_EQ(rec.Kinds(), (Kinds{watch::kSyncStartSync, watch::kSyncEndSync, watch::kSyncStartWatch,
                                watch::kSyncStartSync, watch::kSyncEndSync, watch::kSyncStartSync,
                                watch::kSyncEndSync}));
  watch_.Stop({});
}

TEST_F(WatchTest, ChangesDuringTheFirstPassStartNoPass) {
  Package pkg;
  pkg.SetSleep(300, 1);
  Recorder rec(watch_.Start(Params(pkg)));
  ASSERT_TRUE(rec.WaitForCount(1));
  pkg.Touch("src/forms/main.json");
  pkg.Touch("meta.json");
  Watching(rec);
  Quiet();
  EXPECT_EQ(pkg.Runs(), 1);
  EXPECT_EQ(rec.Kinds().size(), 3u);
  watch_.Stop({});
}

TEST_F(WatchTest, LaterPassFailureIsNotFatal) {
  Package pkg;
  pkg.SetExit(5, 2);
  Recorder rec(watch_.Start(Params(pkg)));
  Watching(rec);
  pkg.Touch("src/forms/main.json");
  ASSERT_TRUE(rec.WaitForCount(5));
  EXPECT_EQ(rec.Records()[4].Event, watch::kSyncError);
  EXPECT_EQ(rec.Records()[4].Error.Text(), "exit status 5");
  EXPECT_EQ(rec.Records()[4].Log, "pass 2\n");
  pkg.Touch("src/forms/main.json");
  ASSERT_TRUE(rec.WaitForCount(7));
  EXPECT_EQ(rec.Records()[6].Event, watch::kSyncEndSync);
  watch_.Stop({});
}

TEST_F(WatchTest, OldRunNeverReachesTheNewQueue) {
  Package pkg;
  pkg.SetSleep(600, 2);
  Recorder first(watch_.Start(Params(pkg)));
  Watching(first);
  pkg.Touch("src/forms/main.json");
  ASSERT_TRUE(first.WaitForCount(4));  // pass 2 runs for 600 ms
  // Its configurator has counted itself (a process starts slowly under Wine).
  while (pkg.Runs() < 2) std::this_thread::sleep_for(5ms);
  watch_.Stop({});
  ASSERT_TRUE(first.WaitClosed());
  EXPECT_EQ(first.Kinds().back(), watch::kSyncEndWatch);

  Recorder second(watch_.Start(Params(pkg)));
  Watching(second);
  std::this_thread::sleep_for(700ms);  // the old pass has finished by now
  for (const auto& r : second.Records()) EXPECT_NE(r.Log, "pass 2\n");
  EXPECT_EQ(second.Kinds().size(), 3u);
  EXPECT_EQ(first.Kinds().size(), 5u);
  watch_.Stop({});
}

TEST_F(WatchTest, StopWithoutRunSendsNothing) {
  watch_.Stop({});
  watch_.Stop(common::Error::New("ignored"));
  Package pkg;
  Recorder rec(watch_.Start(Params(pkg)));
  Watching(rec);
  watch_.Stop(common::Error::New("boom"));
  ASSERT_TRUE(rec.WaitClosed());
  EXPECT_EQ(rec.Kinds().back(), watch::kSyncStartWatchError);
  EXPECT_EQ(rec.Records().back().Error.Text(), "boom");
  watch_.Stop({});
  EXPECT_EQ(rec.Kinds().size(), 4u);
}

}  // namespace
