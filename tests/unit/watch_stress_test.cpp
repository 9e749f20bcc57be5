// Random sequences of starts, stops, file changes and configurator outcomes
// against the real watch loop. Whatever happens: no sequence hangs, every
// queue is closed, and each run's last record comes last and exactly once.
// scripts/test also runs this under ThreadSanitizer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <random>
#include <thread>

#include "usecase/watch/watch_usecase.h"
#include "watch_harness.h"

namespace {

using namespace std::chrono_literals;
namespace watch = usecase::watch;

bool Terminal(watch::SyncIterationEventType kind) {
  return kind == watch::kSyncEndWatch || kind == watch::kSyncStartWatchError;
}

// Checks one run's records; empty when they are sound.
std::string CheckRun(const std::vector<watch::SyncIterationResult>& records) {
  if (records.empty()) return "no record at all";
  if (!Terminal(records.back().Event))
    return "last record is " + std::string(watch::Name(records.back().Event));
  int starts = 0, ends = 0, watching = 0;
  for (std::size_t i = 0; i + 1 < records.size(); ++i) {
    const watch::SyncIterationEventType k = records[i].Event;
    if (Terminal(k))
      return "a last record at " + std::to_string(i) + " of " + std::to_string(records.size());
    starts += k == watch::kSyncStartSync;
    ends += k == watch::kSyncEndSync || (k == watch::kSyncError && !records[i].Log.empty());
    watching += k == watch::kSyncStartWatch;
    if ((k == watch::kSyncError) != static_cast<bool>(records[i].Error))
      return "error field of " + std::string(watch::Name(k));
  }
  if (watching > 1) return "watching began twice";
  if (ends > starts) return "more pass ends than starts";
  if (records.back().Event == watch::kSyncStartWatchError && !records.back().Error) {
    return "start failure without its error";
  }
  return "";
}

void RunSequence(unsigned seed) {
  std::mt19937 rng(seed);
  testutil::Package pkg;
  usecase::sync::SyncUseCase sync(platform::Env::Default());
  usecase::deps::DepsUseCase deps(platform::Env::Default());
  std::vector<std::unique_ptr<testutil::Recorder>> runs;
  {
    watch::WatchUseCase watcher(sync, deps, platform::Env::Default(), {15ms});
    std::shared_ptr<watch::ResultQueue> current;
    const int ops = 6 + static_cast<int>(rng() % 10);
    for (int op = 0; op < ops; ++op) {
      switch (rng() % 6) {
        case 0:
        case 1: {
          auto queue = watcher.Start({pkg.path(), "dev", "h:1", "m", ""});
          if (queue != current) {
            current = queue;
            runs.push_back(std::make_unique<testutil::Recorder>(queue));
          }
          break;
        }
        case 2:
          watcher.Stop(rng() % 4 == 0 ? common::Error::New("stopped with an error")
                                      : common::Error());
          break;
        case 3:
          pkg.Touch(rng() % 2 ? "src/forms/main.json" : "meta.json");
          break;
        case 4:
          pkg.SetExit(rng() % 3 == 0 ? 1 : 0);
          break;
        case 5:
          pkg.SetSleep(static_cast<int>(rng() % 40));
          break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 30));
    }
    watcher.Stop({});
  }  // the destructor waits for every thread of every run
  for (std::size_t i = 0; i < runs.size(); ++i) {
    ASSERT_TRUE(runs[i]->WaitClosed(10s)) << "seed " << seed << ": run " << i << " never closed";
    const std::string problem = CheckRun(runs[i]->Records());
    EXPECT_EQ(problem, "") << "seed " << seed << ": run " << i << ": "
                           << ::testing::PrintToString(runs[i]->Records());
  }
}

TEST(WatchStress, RandomSequences) {
  constexpr unsigned kSequences = 120;
  for (unsigned seed = 1; seed <= kSequences; ++seed) {
    auto done = std::async(std::launch::async, [seed] { RunSequence(seed); });
    if (done.wait_for(30s) != std::future_status::ready) {
      // A deadlock cannot be unwound; report it and leave at once.
      ADD_FAILURE() << "seed " << seed << ": the sequence did not finish in 30 s";
      std::fprintf(stderr, "watch stress: seed %u hangs\n", seed);
      // MinGW's C runtime has no quick_exit.
      std::_Exit(1);
    }
    done.get();
    if (HasFailure()) break;
  }
}

}  // namespace
