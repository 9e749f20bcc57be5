// When a runner stops reading its child, decided apart from any system: the
// schedule as a table of histories and the times they give, and the reading
// loop over a scripted child on a clock the test moves, so late wake-ups and
// a helper that never falls silent are played out exactly. The real pipes
// and children are in process_limits_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/process.h"

namespace {

using namespace std::chrono_literals;
using platform::kOutputDrainGrace;
using platform::kOutputDrainLimit;
using platform::ReadUntilDrained;
using platform::RunningChild;
using platform::WaitSchedule;
using Clock = WaitSchedule::Clock;

// Any start: nothing may depend on the clock's epoch.
const Clock::time_point kStart = Clock::time_point{} + 1000h;

Clock::time_point At(double ms) {
  return kStart +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(ms));
}

TEST(WaitSchedule, DecidesWhenReadingEnds) {
  struct Case {
    const char* name;
    int timeoutMs;                 // 0: none
    std::optional<double> exitAt;  // when the exit was seen
    std::vector<double> dataAt;    // reads that brought bytes, after the exit
    double now;
    bool pipesOpen;
    bool done;
    std::optional<long long> waitMs;  // what WaitFrom(now) gives
  };
  const Case cases[] = {
      {"running without a limit waits for the pipes or the exit", 0, {}, {}, 50, true, false, {}},
      {"running waits no longer than the limit", 500, {}, {}, 100, true, false, 400},
      {"the pipes' end alone does not end a running child's wait", 0, {}, {}, 50, false, false, {}},
      {"exited with every pipe ended", 0, 100, {}, 100, false, true, 200},
      {"exited, just inside the grace", 0, 100, {}, 299, true, false, 1},
      {"a wait is rounded up, never a moment early", 0, 100, {}, 299.5, true, false, 1},
      {"exited, the grace has run out", 0, 100, {}, 300, true, true, 0},
      {"bytes after the exit start the grace again", 0, 100, {250}, 400, true, false, 50},
      {"silent for the grace after the last bytes", 0, 100, {250}, 450, true, true, 0},
      {"the limit after the exit comes before the grace",
       0,
       100,
       {1950, 2050},
       2099,
       true,
       false,
       1},
      {"the limit after the exit ends a helper that never falls silent",
       0,
       100,
       {1950, 2050},
       2100,
       true,
       true,
       0},
      {"the exit sets the time limit aside", 150, 100, {}, 200, true, false, 100},
  };
  for (const Case& c : cases) {
    WaitSchedule s(kStart, std::chrono::milliseconds(c.timeoutMs));
    if (c.exitAt) s.Exited(At(*c.exitAt));
    for (const double d : c.dataAt) s.Data(At(d));
    EXPECT_EQ(s.Done(At(c.now), c.pipesOpen), c.done) << c.name;
    const std::optional<std::chrono::milliseconds> wait = s.WaitFrom(At(c.now));
    EXPECT_EQ(wait.has_value(), c.waitMs.has_value()) << c.name;
    if (wait && c.waitMs) {
      EXPECT_EQ(wait->count(), *c.waitMs) << c.name;
    }
  }
}

TEST(WaitSchedule, EndsTheTreeOnceAtTheTimeLimitAndThenWaitsForTheExit) {
  WaitSchedule s(kStart, 500ms);
  EXPECT_FALSE(s.TimeUp(At(499.9)));
  EXPECT_TRUE(s.TimeUp(At(500)));
  EXPECT_TRUE(s.timedOut());
  EXPECT_FALSE(s.TimeUp(At(600))) << "the tree is ended once";
  EXPECT_FALSE(s.WaitFrom(At(600))) << "after the end of the tree only its exit is waited for";
  s.Exited(At(650));
  EXPECT_TRUE(s.Done(At(650), false));
  EXPECT_TRUE(s.timedOut());

  WaitSchedule unlimited(kStart, 0ms);
  EXPECT_FALSE(unlimited.TimeUp(At(1e9)));

  WaitSchedule exitedFirst(kStart, 500ms);
  exitedFirst.Exited(At(400));
  EXPECT_FALSE(exitedFirst.TimeUp(At(500))) << "a child that has exited is not ended";
  EXPECT_FALSE(exitedFirst.timedOut());
}

// A child on the test's clock: bytes that arrive at given times on one pipe,
// the pipe's end, and the exit. Await moves the clock to the next thing that
// would wake a real wait (or the limit), and once the child has exited
// `lateBy` beyond it, as when the reading thread gets to run late on a busy
// machine.
class ScriptedChild final : public RunningChild {
 public:
  std::vector<double> dataAt;  // sorted
  std::optional<double> pipeEndAt;
  std::optional<double> exitAt;
  double killTakes = 5;  // from EndTree to the exit and the pipe's end
  double lateBy = 0;

  double now = 0;
  std::vector<double> read;  // the arrival times of what was read
  std::vector<double> endTreeAt;

  Clock::time_point Now() const { return At(now); }

  bool Await(std::optional<std::chrono::milliseconds> limit, bool watchExit) override {
    if (++awaits_ > 100000) throw std::runtime_error("the loop spins at " + std::to_string(now));
    double wake = limit ? now + static_cast<double>(limit->count()) : 1e12;
    if (next_ < dataAt.size()) wake = std::min(wake, std::max(now, dataAt[next_]));
    if (pipeOpen_ && pipeEndAt) wake = std::min(wake, std::max(now, *pipeEndAt));
    if (watchExit && exitAt) wake = std::min(wake, std::max(now, *exitAt));
    if (wake >= 1e12) throw std::runtime_error("the loop waits for ever at " + std::to_string(now));
    now = wake + (exitAt && *exitAt <= now ? lateBy : 0);
    return true;
  }

  bool ReadReady() override {
    bool got = false;
    while (pipeOpen_ && next_ < dataAt.size() && dataAt[next_] <= now) {
      read.push_back(dataAt[next_++]);
      got = true;
    }
    if (pipeOpen_ && pipeEndAt && *pipeEndAt <= now && next_ == dataAt.size()) pipeOpen_ = false;
    return got;
  }

  bool HasExited() override { return exitAt && *exitAt <= now; }
  bool PipesOpen() const override { return pipeOpen_; }

  void EndTree() override {
    endTreeAt.push_back(now);
    exitAt = now + killTakes;
    pipeEndAt = now + killTakes;
    std::erase_if(dataAt, [&](double t) { return t > *pipeEndAt; });
  }

 private:
  std::size_t next_ = 0;
  bool pipeOpen_ = true;
  long awaits_ = 0;
};

std::vector<double> Every(double from, double step, double until) {
  std::vector<double> out;
  for (double t = from; t <= until; t += step) out.push_back(t);
  return out;
}

TEST(ReadUntilDrained, ReadsUntilTheExitAndTheDrainSayDone) {
  const double grace = static_cast<double>(kOutputDrainGrace.count());
  const double limit = static_cast<double>(kOutputDrainLimit.count());
  struct Case {
    const char* name;
    std::vector<double> dataAt;
    std::optional<double> pipeEndAt;
    double exitAt;
    double lateBy;  // after the exit
    double endsAt;
    std::size_t reads;  // how many arrivals were read
  };
  const Case cases[] = {
      {"the pipe ends with the child", {10, 50}, 100, 100, 0, 100, 2},
      {"a helper holds the pipe: what came before the exit is read",
       {10, 100},
       {},
       100,
       0,
       100 + grace,
       2},
      {"a helper's bytes after the exit extend the grace", {150, 250}, {}, 100, 0, 250 + grace, 2},
      {"a helper that never falls silent is cut off at the limit",
       Every(150, 100, 60000),
       {},
       100,
       0,
       100 + limit,
       20},
      // Woken at 440 for the bytes of 290, when the grace after the exit has
      // run out: they are read, and the grace starts again from that look.
      {"a late wake-up reads what came meanwhile before the grace is judged",
       {290},
       {},
       100,
       150,
       440 + grace + 150,
       1},
  };
  for (const Case& c : cases) {
    ScriptedChild child;
    child.dataAt = c.dataAt;
    child.pipeEndAt = c.pipeEndAt;
    child.exitAt = c.exitAt;
    child.lateBy = c.lateBy;
    const bool timedOut = ReadUntilDrained(child, 0ms, [&] { return child.Now(); });
    EXPECT_FALSE(timedOut) << c.name;
    EXPECT_TRUE(child.endTreeAt.empty()) << c.name;
    EXPECT_DOUBLE_EQ(child.now, c.endsAt) << c.name;
    EXPECT_EQ(child.read.size(), c.reads) << c.name;
  }
}

TEST(ReadUntilDrained, EndsTheTreeOnceAtTheTimeLimit) {
  ScriptedChild child;
  child.dataAt = Every(0, 100, 60000);
  const bool timedOut = ReadUntilDrained(child, 500ms, [&] { return child.Now(); });
  EXPECT_TRUE(timedOut);
  EXPECT_EQ(child.endTreeAt, std::vector<double>{500});
  EXPECT_DOUBLE_EQ(child.now, 500 + child.killTakes) << "the ended tree's exit and pipe end it";
  EXPECT_EQ(child.read.size(), 6u) << "what came up to the end of the tree is read";
}

}  // namespace
