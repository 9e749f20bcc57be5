// What the watch loop tells a listener about each pass (why it ran, its
// output while it runs, its end), and "apply now" and the pause, on real
// packages with a shell stand-in for the configurator. Nothing waits for
// time: a pass that must still be running is held on its gate, and "nothing
// more happens" is read once later poll cycles have gone by.
#include "usecase/watch/pass_report.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "usecase/sync/live_output.h"
#include "usecase/watch/watch_usecase.h"
#include "watch_harness.h"

namespace {

using namespace std::chrono_literals;
using testutil::Package;
using testutil::Recorder;
namespace watch = usecase::watch;
using watch::PassCause;
using watch::PassOutcome;
using watch::PassReason;

constexpr auto kInterval = 40ms;
constexpr auto kDeadline = 20s;

// The real platform, counting the status queries of each path: a poll cycle
// begins with those of the watched paths.
class CyclesEnv : public platform::EnvWrapper {
 public:
  CyclesEnv() : EnvWrapper(platform::Env::Default()) {}

  platform::StatResult Stat(const std::string& path) override {
    {
      std::lock_guard lock(mu_);
      ++stats_[path];
    }
    cv_.notify_all();
    return EnvWrapper::Stat(path);
  }
  // Waits until `n` more cycles have begun, told by the status query of
  // `root`; with 3, a change made before has been listed and taken, and a
  // pass it started has shown itself.
  bool Cycles(const std::string& root, int n = 3) {
    std::unique_lock lock(mu_);
    const int target = stats_[root] + n;
    return cv_.wait_for(lock, kDeadline, [&] { return stats_[root] >= target; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, int> stats_;
};

// Keeps every call of the listener.
class Listener : public watch::PassListener {
 public:
  struct Pass {
    watch::PassStart start;
    std::optional<watch::PassEnd> end;
    std::string done;  // the live output's completed lines, rewritten as a view shows them
    int ends = 0;
    bool exited = false;  // an abandoned pass's configurator has ended
    bool exitedBeforeEnd = false;
  };

  // Holds the watch loop's thread in PassEnded of pass `id` until
  // ReleaseEnd.
  void HoldEnd(std::uint64_t id) {
    std::lock_guard lock(mu_);
    holdEnd_ = id;
  }
  bool WaitHeld() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kDeadline, [&] { return held_; });
  }
  void ReleaseEnd() {
    Change([&] { holdEnd_ = 0; });
  }

  void PassStarted(const watch::PassStart& start) override {
    Change([&] { passes_[start.id].start = start; });
  }
  void PassOutput(std::uint64_t id, std::string_view done, std::string_view) override {
    Change([&] { passes_[id].done.append(usecase::sync::RewriteLines(done)); });
  }
  void PassEnded(const watch::PassEnd& end) override {
    Change([&] {
      Pass& p = passes_[end.start.id];
      p.end = end;
      ++p.ends;
    });
    std::unique_lock lock(mu_);
    if (holdEnd_ != end.start.id) return;
    held_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return holdEnd_ != end.start.id; });
  }
  void AbandonedPassExited(std::uint64_t id) override {
    Change([&] {
      Pass& p = passes_[id];
      p.exitedBeforeEnd = !p.end.has_value();
      p.exited = true;
    });
  }
  void PauseChanged(std::uint64_t seq, bool paused, std::int64_t pending) override {
    Change([&] {
      // Calls from two threads may overtake each other: the older is stale.
      if (seq <= lastSeq_) return;
      lastSeq_ = seq;
      pause_ = {paused, pending};
    });
  }

  // The passes by id, oldest first.
  std::vector<Pass> Passes() {
    std::lock_guard lock(mu_);
    std::vector<Pass> out;
    for (auto& [id, p] : passes_) out.push_back(p);
    return out;
  }
  std::pair<bool, std::int64_t> Pause() {
    std::lock_guard lock(mu_);
    return pause_;
  }
  bool WaitFor(const std::function<bool(const std::vector<Pass>&)>& pred) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kDeadline, [&] {
      std::vector<Pass> out;
      for (auto& [id, p] : passes_) out.push_back(p);
      return pred(out);
    });
  }
  bool WaitEnded(std::size_t n) {
    return WaitFor(
        [n](const std::vector<Pass>& ps) { return ps.size() >= n && ps[n - 1].end.has_value(); });
  }
  bool WaitPause(bool paused, std::int64_t pending) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kDeadline, [&] { return pause_ == std::make_pair(paused, pending); });
  }

 private:
  template <typename Fn>
  void Change(Fn fn) {
    {
      std::lock_guard lock(mu_);
      fn();
    }
    cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::uint64_t, Pass> passes_;
  std::uint64_t lastSeq_ = 0;
  std::pair<bool, std::int64_t> pause_{false, 0};
  std::uint64_t holdEnd_ = 0;
  bool held_ = false;
};

std::string Describe(const std::vector<Listener::Pass>& passes) {
  std::string out;
  for (const auto& p : passes) {
    out += "#" + std::to_string(p.start.id) + " cause " +
           std::to_string(static_cast<int>(p.start.reason.cause)) + " " + p.start.reason.firstPath +
           " +" + std::to_string(p.start.reason.further);
    if (p.end) out += " end " + std::to_string(static_cast<int>(p.end->outcome));
    out += "\n";
  }
  return out;
}

class PassReportTest : public ::testing::Test {
 protected:
  PassReportTest() { watch_.AddPassListener(&listener_); }

  event::SyncEventParams Params(const Package& pkg) const {
    return {pkg.path(), "dev-factory", "h:26379", "m", "pw"};
  }
  // Starts a run and waits until it watches.
  std::unique_ptr<Recorder> Watching(const Package& pkg) {
    auto rec = std::make_unique<Recorder>(watch_.Start(Params(pkg)));
    EXPECT_TRUE(rec->WaitFor([](const auto& rs) {
      return !rs.empty() && rs.back().Event == watch::kSyncStartWatch;
    })) << ::testing::PrintToString(rec->Records());
    return rec;
  }
  bool Seen(const Package& pkg) { return env_.Cycles(pkg / "src"); }

  CyclesEnv env_;
  usecase::sync::SyncUseCase sync_{env_};
  usecase::deps::DepsUseCase deps_{platform::Env::Default()};
  Listener listener_;
  Listener second_;  // added by the tests that want two
  watch::WatchUseCase watch_{sync_, deps_, env_, {kInterval, kDeadline}};
};

TEST_F(PassReportTest, TellsWhyEachPassRanAndHowItEnded) {
  Package pkg;
  pkg.SetExit(3, 3);
  auto rec = Watching(pkg);
  ASSERT_TRUE(listener_.WaitEnded(1));
  pkg.Touch("src/forms/main.json");
  ASSERT_TRUE(listener_.WaitEnded(2));
  pkg.Touch("meta.json");
  ASSERT_TRUE(listener_.WaitEnded(3));

  const auto passes = listener_.Passes();
  ASSERT_EQ(passes.size(), 3u) << Describe(passes);
  EXPECT_EQ(passes[0].start.reason, (PassReason{PassCause::kFirst, "", 0}));
  EXPECT_EQ(passes[1].start.reason, (PassReason{PassCause::kChange, "src/forms/main.json", 0}));
  EXPECT_EQ(passes[2].start.reason, (PassReason{PassCause::kChange, "meta.json", 0}));
  EXPECT_EQ(passes[0].end->outcome, PassOutcome::kDone);
  EXPECT_EQ(passes[0].end->output, "pass 1\n");
  EXPECT_EQ(passes[1].end->output, "pass 2\n");
  EXPECT_EQ(passes[2].end->outcome, PassOutcome::kFailed);
  EXPECT_EQ(passes[2].end->err.Text(), "exit status 3");
  for (const auto& p : passes) {
    EXPECT_EQ(p.ends, 1);
    EXPECT_EQ(p.end->start.id, p.start.id);
    // The live lines are the finished text's.
    EXPECT_EQ(p.done, p.end->output);
    EXPECT_GE(p.end->duration.count(), 0);
    // The findings of the same decoding come with it (none here).
    ASSERT_TRUE(p.end->findings);
    EXPECT_TRUE(p.end->findings->empty());
  }
  EXPECT_LT(passes[0].start.id, passes[1].start.id);
  // Every pass names the run's package, absolute, whatever the settings say.
  for (const auto& p : passes) EXPECT_EQ(p.start.packageRoot, pkg.path());
  // The records are those of any run.
  ASSERT_TRUE(rec->WaitForCount(7)) << ::testing::PrintToString(rec->Records());
  watch_.Stop({});
  ASSERT_TRUE(rec->WaitClosed());
  EXPECT_EQ(rec->Kinds(), (std::vector<watch::SyncIterationEventType>{
                              watch::kSyncStartSync, watch::kSyncEndSync, watch::kSyncStartWatch,
                              watch::kSyncStartSync, watch::kSyncEndSync, watch::kSyncStartSync,
                              watch::kSyncError, watch::kSyncEndWatch}));
}

TEST_F(PassReportTest, ChangesDuringAPassFoldIntoTheNextWithTheirCount) {
  Package pkg;
  pkg.Gate(2);
  auto rec = Watching(pkg);
  pkg.Touch("src/forms/main.json");
  ASSERT_TRUE(pkg.WaitStarted(2));
  // Each in a cycle of its own: a cycle delivers one change.
  pkg.Touch("meta.json");
  ASSERT_TRUE(Seen(pkg));
  pkg.Touch("package.json");
  ASSERT_TRUE(Seen(pkg));
  pkg.Touch("src/forms/main.json");
  ASSERT_TRUE(Seen(pkg));
  // Output printed before the gate is seen while the pass is held.
  ASSERT_TRUE(listener_.WaitFor([](const auto& ps) {
    return ps.size() == 2 && ps[1].done == "pass 2\n";
  })) << Describe(listener_.Passes());
  pkg.Release(2);
  ASSERT_TRUE(listener_.WaitEnded(3));
  ASSERT_TRUE(Seen(pkg));
  const auto passes = listener_.Passes();
  ASSERT_EQ(passes.size(), 3u) << Describe(passes);
  EXPECT_EQ(passes[2].start.reason, (PassReason{PassCause::kChange, "meta.json", 2}));
  EXPECT_EQ(pkg.Runs(), 3);
}

TEST_F(PassReportTest, ApplyNowRunsAPassAtOnceOrExactlyOneMore) {
  Package pkg;
  // Before the run watches there is nothing to apply.
  watch_.ApplyNow();
  auto rec = Watching(pkg);
  ASSERT_TRUE(listener_.WaitEnded(1));
  pkg.Gate(2);
  watch_.ApplyNow();
  ASSERT_TRUE(pkg.WaitStarted(2));
  // During the pass: however often pressed, and with a change besides, one
  // more pass follows.
  watch_.ApplyNow();
  watch_.ApplyNow();
  pkg.Touch("meta.json");
  ASSERT_TRUE(Seen(pkg));
  watch_.ApplyNow();
  pkg.Release(2);
  ASSERT_TRUE(listener_.WaitEnded(3));
  ASSERT_TRUE(Seen(pkg));
  ASSERT_TRUE(Seen(pkg));
  const auto passes = listener_.Passes();
  ASSERT_EQ(passes.size(), 3u) << Describe(passes);
  EXPECT_EQ(passes[1].start.reason.cause, PassCause::kManual);
  EXPECT_EQ(passes[2].start.reason.cause, PassCause::kManual);
  EXPECT_EQ(pkg.Runs(), 3);
  // A manual pass's records are those of any pass.
  const auto kinds = rec->Kinds();
  ASSERT_EQ(kinds.size(), 7u);
  EXPECT_EQ(kinds[5], watch::kSyncStartSync);
  EXPECT_EQ(kinds[6], watch::kSyncEndSync);
}

TEST_F(PassReportTest, PauseHoldsChangesBackUntilItEnds) {
  Package pkg;
  auto rec = Watching(pkg);
  ASSERT_TRUE(listener_.WaitEnded(1));

  // Without changes the pause ends with no pass.
  watch_.SetPaused(true);
  EXPECT_EQ(listener_.Pause(), std::make_pair(true, std::int64_t{0}));
  watch_.SetPaused(false);
  EXPECT_EQ(listener_.Pause(), std::make_pair(false, std::int64_t{0}));
  ASSERT_TRUE(Seen(pkg));
  EXPECT_EQ(pkg.Runs(), 1);

  // With changes: counted, no pass, then one pass "after the pause".
  watch_.SetPaused(true);
  pkg.Touch("src/forms/main.json");
  ASSERT_TRUE(listener_.WaitPause(true, 1));
  pkg.Touch("meta.json");
  ASSERT_TRUE(listener_.WaitPause(true, 2));
  ASSERT_TRUE(Seen(pkg));
  EXPECT_EQ(pkg.Runs(), 1);
  watch_.SetPaused(false);
  EXPECT_EQ(listener_.Pause(), std::make_pair(false, std::int64_t{0}));
  ASSERT_TRUE(listener_.WaitEnded(2));
  ASSERT_TRUE(Seen(pkg));
  const auto passes = listener_.Passes();
  ASSERT_EQ(passes.size(), 2u) << Describe(passes);
  EXPECT_EQ(passes[1].start.reason, (PassReason{PassCause::kAfterPause, "src/forms/main.json", 1}));
  EXPECT_EQ(pkg.Runs(), 2);
}

TEST_F(PassReportTest, APassRunningAtThePauseEndsAndWhatItOwedWaits) {
  Package pkg;
  pkg.Gate(2);
  auto rec = Watching(pkg);
  pkg.Touch("src/forms/main.json");
  ASSERT_TRUE(pkg.WaitStarted(2));
  pkg.Touch("meta.json");  // owes one more pass
  ASSERT_TRUE(Seen(pkg));
  watch_.SetPaused(true);
  EXPECT_EQ(listener_.Pause(), std::make_pair(true, std::int64_t{1}));
  pkg.Release(2);
  ASSERT_TRUE(listener_.WaitEnded(2));
  ASSERT_TRUE(Seen(pkg));
  EXPECT_EQ(pkg.Runs(), 2);
  watch_.SetPaused(false);
  ASSERT_TRUE(listener_.WaitEnded(3));
  EXPECT_EQ(listener_.Passes()[2].start.reason,
            (PassReason{PassCause::kAfterPause, "meta.json", 0}));
}

TEST_F(PassReportTest, ApplyNowWhilePausedRunsAndStaysPaused) {
  Package pkg;
  auto rec = Watching(pkg);
  ASSERT_TRUE(listener_.WaitEnded(1));
  watch_.SetPaused(true);
  pkg.Touch("meta.json");
  ASSERT_TRUE(listener_.WaitPause(true, 1));
  watch_.ApplyNow();
  // The pass applies the whole package: nothing waits any more.
  EXPECT_EQ(listener_.Pause(), std::make_pair(true, std::int64_t{0}));
  ASSERT_TRUE(listener_.WaitEnded(2));
  EXPECT_EQ(listener_.Passes()[1].start.reason.cause, PassCause::kManual);
  pkg.Touch("package.json");
  ASSERT_TRUE(listener_.WaitPause(true, 1));
  ASSERT_TRUE(Seen(pkg));
  EXPECT_EQ(pkg.Runs(), 2);
}

TEST_F(PassReportTest, PauseDuringTheFirstPass) {
  Package pkg;
  pkg.Gate(1);
  Recorder rec(watch_.Start(Params(pkg)));
  ASSERT_TRUE(pkg.WaitStarted(1));
  watch_.SetPaused(true);
  pkg.Release(1);
  ASSERT_TRUE(rec.WaitForCount(3)) << ::testing::PrintToString(rec.Records());
  EXPECT_EQ(rec.Kinds().back(), watch::kSyncStartWatch);
  pkg.Touch("meta.json");
  ASSERT_TRUE(listener_.WaitPause(true, 1));
  ASSERT_TRUE(Seen(pkg));
  EXPECT_EQ(pkg.Runs(), 1);
  watch_.SetPaused(false);
  ASSERT_TRUE(listener_.WaitEnded(2));
  EXPECT_EQ(listener_.Passes()[1].start.reason,
            (PassReason{PassCause::kAfterPause, "meta.json", 0}));
}

TEST_F(PassReportTest, StopWhilePausedEndsThePauseAndTheNextRunIsNotPaused) {
  Package pkg;
  auto rec = Watching(pkg);
  watch_.SetPaused(true);
  pkg.Touch("meta.json");
  ASSERT_TRUE(listener_.WaitPause(true, 1));
  watch_.Stop({});
  ASSERT_TRUE(rec->WaitClosed());
  EXPECT_EQ(rec->Kinds().back(), watch::kSyncEndWatch);
  EXPECT_EQ(listener_.Pause(), std::make_pair(false, std::int64_t{0}));
  EXPECT_EQ(pkg.Runs(), 1);

  auto next = Watching(pkg);
  ASSERT_TRUE(listener_.WaitEnded(2));
  pkg.Touch("meta.json");
  ASSERT_TRUE(listener_.WaitEnded(3));
  EXPECT_EQ(listener_.Passes()[2].start.reason.cause, PassCause::kChange);
}

TEST_F(PassReportTest, APassCutShortByTheStopIsToldAbandonedOnce) {
  Package pkg;
  pkg.Gate(2);
  auto rec = Watching(pkg);
  pkg.Touch("src/forms/main.json");
  ASSERT_TRUE(pkg.WaitStarted(2));
  ASSERT_TRUE(listener_.WaitFor([](const auto& ps) { return ps.size() == 2; }));
  watch_.Stop({});
  ASSERT_TRUE(rec->WaitClosed());
  auto passes = listener_.Passes();
  ASSERT_EQ(passes.size(), 2u);
  ASSERT_TRUE(passes[1].end.has_value());
  EXPECT_EQ(passes[1].end->outcome, PassOutcome::kAbandoned);
  // The configurator goes on in the background: its end is not told again,
  // only that it has exited, once it has.
  EXPECT_FALSE(passes[1].exited);
  pkg.Release(2);
  ASSERT_TRUE(pkg.WaitEnded(2));
  ASSERT_TRUE(listener_.WaitFor([](const auto& ps) { return ps[1].exited; }));
  auto next = Watching(pkg);
  ASSERT_TRUE(listener_.WaitEnded(3));
  passes = listener_.Passes();
  EXPECT_EQ(passes[1].ends, 1);
  EXPECT_EQ(passes[1].end->outcome, PassOutcome::kAbandoned);
  EXPECT_FALSE(passes[1].exitedBeforeEnd);
  EXPECT_EQ(passes[2].start.reason.cause, PassCause::kFirst);
  EXPECT_FALSE(passes[2].exited);
}

// A pass stopped before its configurator began has exited as soon as it is
// told abandoned: nothing of it applies.
TEST_F(PassReportTest, APassStoppedBeforeItsConfiguratorIsToldExitedAtOnce) {
  Package pkg;
  pkg.Gate(2);
  auto rec = Watching(pkg);
  pkg.Touch("src/forms/main.json");
  ASSERT_TRUE(pkg.WaitStarted(2));
  watch_.Stop({});
  ASSERT_TRUE(rec->WaitClosed());
  // The next run's first pass waits for the stopped run's configurator; a
  // stop meanwhile abandons it before it runs.
  auto next = std::make_unique<Recorder>(watch_.Start(Params(pkg)));
  ASSERT_TRUE(listener_.WaitFor([](const auto& ps) { return ps.size() == 3; }));
  watch_.Stop({});
  ASSERT_TRUE(next->WaitClosed());
  ASSERT_TRUE(listener_.WaitFor([](const auto& ps) { return ps[2].exited; }))
      << Describe(listener_.Passes());
  EXPECT_FALSE(listener_.Passes()[1].exited);
  EXPECT_EQ(listener_.Passes()[2].end->outcome, PassOutcome::kAbandoned);
  pkg.Release(2);
  ASSERT_TRUE(listener_.WaitFor([](const auto& ps) { return ps[1].exited; }));
  EXPECT_EQ(pkg.Runs(), 2);
}

// Whoever hears of a pass's end finds its record on the way: a stop that
// comes while the listeners are told still delivers it before the run's
// last record.
TEST_F(PassReportTest, APassRecordJoinsTheQueueBeforeItsEndIsTold) {
  Package pkg;
  auto rec = Watching(pkg);
  ASSERT_TRUE(listener_.WaitEnded(1));
  listener_.HoldEnd(2);
  pkg.Touch("meta.json");
  ASSERT_TRUE(listener_.WaitHeld());
  watch_.Stop({});
  ASSERT_TRUE(rec->WaitClosed());
  listener_.ReleaseEnd();
  EXPECT_EQ(rec->Kinds(), (std::vector<watch::SyncIterationEventType>{
                              watch::kSyncStartSync, watch::kSyncEndSync, watch::kSyncStartWatch,
                              watch::kSyncStartSync, watch::kSyncEndSync, watch::kSyncEndWatch}));
  EXPECT_EQ(listener_.Passes()[1].end->outcome, PassOutcome::kDone);
}

// Every listener added hears every call: starts, live output, ends (an
// abandoned one too) and each change of the pause.
TEST_F(PassReportTest, EveryListenerHearsEveryCall) {
  watch_.AddPassListener(&second_);
  Package pkg;
  pkg.Gate(3);
  auto rec = Watching(pkg);
  ASSERT_TRUE(second_.WaitEnded(1));
  watch_.SetPaused(true);
  pkg.Touch("meta.json");
  ASSERT_TRUE(second_.WaitPause(true, 1));
  watch_.ApplyNow();
  ASSERT_TRUE(second_.WaitPause(true, 0));
  ASSERT_TRUE(second_.WaitEnded(2));
  watch_.SetPaused(false);
  ASSERT_TRUE(second_.WaitPause(false, 0));
  pkg.Touch("src/forms/main.json");
  ASSERT_TRUE(second_.WaitFor([](const auto& ps) { return ps.size() == 3 && !ps[2].done.empty(); }))
      << Describe(second_.Passes());
  watch_.Stop({});
  ASSERT_TRUE(rec->WaitClosed());
  pkg.Release(3);
  ASSERT_TRUE(pkg.WaitEnded(3));

  const auto first = listener_.Passes();
  const auto other = second_.Passes();
  ASSERT_EQ(other.size(), 3u) << Describe(other);
  ASSERT_EQ(first.size(), other.size()) << Describe(first);
  const PassOutcome outcomes[] = {PassOutcome::kDone, PassOutcome::kDone, PassOutcome::kAbandoned};
  for (std::size_t i = 0; i < other.size(); ++i) {
    ASSERT_TRUE(first[i].end && other[i].end) << i;
    EXPECT_EQ(other[i].end->outcome, outcomes[i]) << i;
    EXPECT_EQ(first[i].end->outcome, other[i].end->outcome) << i;
    EXPECT_EQ(first[i].start.id, other[i].start.id) << i;
    EXPECT_EQ(first[i].start.reason, other[i].start.reason) << i;
    EXPECT_EQ(first[i].done, other[i].done) << i;
    EXPECT_EQ(first[i].ends, 1) << i;
    EXPECT_EQ(other[i].ends, 1) << i;
  }
  EXPECT_EQ(other[1].start.reason.cause, PassCause::kManual);
  EXPECT_EQ(listener_.Pause(), second_.Pause());
}

}  // namespace
