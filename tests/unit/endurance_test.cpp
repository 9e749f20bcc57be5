// The watch loop over a long session: many runs, file changes in bursts (some
// spread over running passes), and a configurator that now and then fails,
// prints megabytes or takes more than a second. Afterwards the process holds
// no more threads, descriptors or memory than after a warm-up, and no change
// was ever left without a later pass.
//
// Its size comes from KV_ENDURANCE_CHANGES and KV_ENDURANCE_PASSES (300 and
// 50 by default, for CI); scripts/endurance runs it with 10,000 and 1,000 and
// prints the figures.
#if defined(__linux__)

#include <dirent.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "test_util.h"
#include "usecase/watch/watch_usecase.h"

namespace {

using namespace std::chrono_literals;
namespace watch = usecase::watch;
using Clock = std::chrono::steady_clock;

constexpr int kChangedFiles = 20;

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

struct Usage {
  int threads = 0;
  int fds = 0;
  long rssKb = 0;
  long heapKb = 0;  // what malloc has handed out and not got back
};

int CountEntries(const char* dir) {
  int n = 0;
  if (DIR* d = opendir(dir)) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

long RssKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// The process's threads, descriptors (not counting the one that lists them)
// and resident memory. Freed memory that malloc's arenas keep for reuse is
// handed back first: what stays resident is what is still in use.
Usage Measure() {
  malloc_trim(0);
  const struct mallinfo2 heap = mallinfo2();
  return {CountEntries("/proc/self/task"), CountEntries("/proc/self/fd") - 1, RssKb(),
          static_cast<long>((heap.uordblks + heap.hblkhd) / 1024)};
}

// Waits (up to 10 s) until the threads a stopped run leaves behind have
// ended, then measures.
Usage Settle(int threads) {
  testutil::PollUntil([threads] { return CountEntries("/proc/self/task") <= threads; }, 10s);
  return Measure();
}

// The configurator: counts its runs in .runs, reports the newest change it
// can see under src/changes, then does what its run number picks: of every
// twenty runs two fail, one prints 4 MiB and one takes 1.1 s.
std::string Launcher() {
  return "#!/bin/sh\nchild='" KV_TEST_CHILD
         "'\n"
         R"sh(dir="$RESOURCES_PATH"
echo x >> "$dir/.runs"
n=$(wc -l < "$dir/.runs")
seen=$(cat "$dir"/src/changes/f* | sort -n | tail -n 1)
msg="{\"message\":\"pass $n seen $seen\"}"
case $((n % 20)) in
  3|13) exec "$child" out "$msg" err "configurator failed" exit 3 ;;
  7) exec "$child" out "$msg" bulk 4 ;;
  17) exec "$child" out "$msg" sleep 1100 ;;
  *) exec "$child" out "$msg" ;;
esac
)sh";
}

// Reads one run's records and keeps only what the test needs, so the
// megabytes pass through and are gone.
class Consumer {
 public:
  explicit Consumer(std::shared_ptr<watch::ResultQueue> queue) : queue_(std::move(queue)) {
    thread_ = std::thread([this] {
      while (auto r = queue_->Receive()) take(*r);
      std::lock_guard lock(mu_);
      closed_ = true;
      cv_.notify_all();
    });
  }
  ~Consumer() {
    queue_->Close();
    thread_.join();
  }

  // Waits until `pred` holds (under the lock) or `timeout` passes.
  template <typename Pred>
  bool WaitFor(Pred pred, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return pred(*this); });
  }
  // `fn`'s result, called under the lock.
  template <typename Fn>
  auto With(Fn fn) {
    std::lock_guard lock(mu_);
    return fn(*this);
  }

  // Guarded by mu_: read through WaitFor and With.
  long long seen = -1;  // the newest change any pass of this run saw
  int passes = 0;       // passes that reported an end, failed first passes too
  int failed = 0;
  int megabytes = 0;
  int slow = 0;  // passes that took a second or more
  bool watching = false;
  bool closed_ = false;
  int terminals = 0;
  std::string problem;

 private:
  void take(const watch::SyncIterationResult& r) {
    std::lock_guard lock(mu_);
    if (terminals > 0 && problem.empty())
      problem = std::string(watch::Name(r.Event)) + " after the run's last record";
    if (r.Event == watch::kSyncStartSync) passStarted_ = Clock::now();
    if (r.Event == watch::kSyncEndSync || r.Event == watch::kSyncError ||
        r.Event == watch::kSyncStartWatchError) {
      // A failed first pass carries the output inside its error.
      const std::string errorText = r.Log.empty() && r.Error ? r.Error.Text() : std::string();
      const std::string& text = r.Log.empty() ? errorText : r.Log;
      if (const std::size_t at = text.find(" seen "); at != std::string::npos) {
        ++passes;
        seen = std::max(seen, std::atoll(text.c_str() + at + 6));
        failed += static_cast<bool>(r.Error);
        megabytes += r.Log.size() >= (4u << 20);
        slow += Clock::now() - passStarted_ >= 1s;
      } else if (r.Event != watch::kSyncStartWatchError && problem.empty()) {
        problem = std::string(watch::Name(r.Event)) + " without the configurator's output";
      }
    }
    watching = watching || r.Event == watch::kSyncStartWatch;
    if (r.Event == watch::kSyncEndWatch || r.Event == watch::kSyncStartWatchError) ++terminals;
    cv_.notify_all();
  }

  std::shared_ptr<watch::ResultQueue> queue_;
  std::mutex mu_;
  std::condition_variable cv_;
  Clock::time_point passStarted_;
  std::thread thread_;
};

class Session {
 public:
  Session() {
    testutil::MakeDirs(dir_ / "src/changes");
    for (int i = 0; i < kChangedFiles; ++i) {
      testutil::WriteFile(dir_ / ("src/changes/f" + std::to_string(i)), "0\n");
    }
    testutil::MakeDirs(dir_ / "overrides");
    testutil::WriteFile(dir_ / "package.json", R"({"name":"sample","version":"0.3.1"})");
    testutil::WriteFile(dir_ / "meta.json", "{}");
    testutil::MakeDirs(dir_ / "node_modules/.bin");
    testutil::WriteFile(dir_ / "node_modules/.bin/kv-configurator", Launcher());
    testutil::SetMode(dir_ / "node_modules/.bin/kv-configurator", 0755);
    base_ = std::chrono::duration_cast<std::chrono::seconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  }

  // Starts a run and waits until it watches; a run whose first pass fails
  // ends at once, and another is started.
  void Start() {
    for (;;) {
      consumer_.reset();
      consumer_ =
          std::make_unique<Consumer>(watch_.Start({dir_.path(), "dev", "h:26379", "m", "p"}));
      ++runs_;
      ASSERT_TRUE(
          consumer_->WaitFor([](Consumer& c) { return c.watching || c.terminals > 0; }, 30s))
          << "run " << runs_ << " neither watches nor ends";
      if (consumer_->With([](Consumer& c) { return c.watching; })) return;
      collect();
    }
  }

  void Stop() {
    watch_.Stop({});
    ASSERT_TRUE(consumer_->WaitFor([](Consumer& c) { return c.closed_; }, 30s));
    collect();
    consumer_.reset();
  }

  // One change: a new number in one of the files, moved in whole with a
  // modification time of its own, so that no poll cycle can miss it.
  void Change() {
    const long long k = ++changes_;
    const std::string tmp = dir_ / "src/changes/.next";
    testutil::WriteFile(tmp, std::to_string(k) + "\n");
    testutil::SetTimes(tmp, base_ + k);
    testutil::Rename(tmp, dir_ / ("src/changes/f" + std::to_string(k % kChangedFiles)));
  }

  // Waits until a pass has seen the newest change, with no change meanwhile.
  ::testing::AssertionResult AwaitPass() {
    const long long k = changes_;
    const auto since = Clock::now();
    if (consumer_->WaitFor([k](Consumer& c) { return c.seen >= k || c.terminals > 0; }, 30s)) {
      if (consumer_->With([k](Consumer& c) { return c.seen >= k; })) {
        longestWait_ = std::max(longestWait_, Clock::now() - since);
        return ::testing::AssertionSuccess();
      }
      return ::testing::AssertionFailure() << "run " << runs_ << " ended while watching";
    }
    return ::testing::AssertionFailure() << "change " << k << " was left without a pass for 30 s";
  }

  int Passes() {
    return passes_ + (consumer_ ? consumer_->With([](Consumer& c) { return c.passes; }) : 0);
  }
  long long changes() const { return changes_; }
  int runs() const { return runs_; }
  int failed() const { return failed_; }
  int megabytes() const { return megabytes_; }
  int slow() const { return slow_; }
  // The longest a burst's last change waited until a pass saw it.
  long longestWaitMs() const {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(longestWait_).count());
  }
  const std::string& problems() const { return problems_; }

 private:
  // Adds a finished run's figures and checks how it ended.
  void collect() {
    consumer_->WaitFor([](Consumer& c) { return c.closed_; }, 30s);
    std::string problem = consumer_->With([this](Consumer& c) {
      passes_ += c.passes;
      failed_ += c.failed;
      megabytes_ += c.megabytes;
      slow_ += c.slow;
      return c.problem.empty() && c.terminals != 1 ? std::string("no last record") : c.problem;
    });
    if (!problem.empty()) problems_ += "run " + std::to_string(runs_) + ": " + problem + "\n";
  }

  testutil::TempDir dir_;
  usecase::sync::SyncUseCase sync_{platform::Env::Default()};
  usecase::deps::DepsUseCase deps_{platform::Env::Default()};
  watch::WatchUseCase watch_{sync_, deps_, platform::Env::Default(), {20ms}};
  std::unique_ptr<Consumer> consumer_;
  long long base_ = 0;
  long long changes_ = 0;
  int runs_ = 0;
  int passes_ = 0;
  int failed_ = 0;
  int megabytes_ = 0;
  int slow_ = 0;
  Clock::duration longestWait_{};
  std::string problems_;
};

TEST(Endurance, WatchLoopKeepsNothingAndMissesNoChange) {
  const int targetChanges = EnvInt("KV_ENDURANCE_CHANGES", 300);
  const int targetPasses = EnvInt("KV_ENDURANCE_PASSES", 50);
  // A fresh run every so many passes, so that runs end with work under way.
  const int passesPerRun = std::max(10, targetPasses / 10);
  // Fixed thresholds: big buffers (a megabyte output) are mapped and unmapped
  // on their own, and freed memory is given back. By default glibc raises
  // both after the first big free and then keeps tens of megabytes in the
  // arenas of threads long gone, which would hide what the loop keeps.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  mallopt(M_TRIM_THRESHOLD, 512 * 1024);
  std::mt19937 rng(20240611);
  const auto started = Clock::now();
  const Usage initial = Measure();
  Session s;

  // Warm-up: one run through every kind of pass (a failure at the third,
  // megabytes at the seventh).
  ASSERT_NO_FATAL_FAILURE(s.Start());
  while (s.Passes() < 8) {
    s.Change();
    ASSERT_TRUE(s.AwaitPass());
  }
  ASSERT_NO_FATAL_FAILURE(s.Stop());
  const Usage before = Settle(initial.threads);
  const long long warmChanges = s.changes();
  const int warmPasses = s.Passes();

  int rounds = 0;
  int runPasses = 0;
  ASSERT_NO_FATAL_FAILURE(s.Start());
  while (s.Passes() - warmPasses < targetPasses || s.changes() - warmChanges < targetChanges) {
    const int passes = s.Passes() - warmPasses;
    if (passes - runPasses >= passesPerRun) {
      runPasses = passes;
      ASSERT_NO_FATAL_FAILURE(s.Stop());
      ASSERT_NO_FATAL_FAILURE(s.Start());
    }
    // Burst sizes aim at both targets together.
    const double perRound = rounds > 0 ? std::max(1.0, double(passes) / rounds) : 1.5;
    const double roundsLeft = std::max(1.0, (targetPasses - passes) / perRound);
    const long long changesLeft = targetChanges - (s.changes() - warmChanges);
    const int aim = std::max(1, int(std::ceil(double(std::max(0LL, changesLeft)) / roundsLeft)));
    const int burst =
        std::uniform_int_distribution<int>(std::max(1, aim / 2), aim * 3 / 2 + 1)(rng);
    // One burst in three is spread out, so that changes land on a running pass.
    const bool spread = rng() % 3 == 0;
    for (int i = 0; i < burst; ++i) {
      s.Change();
      if (spread) std::this_thread::sleep_for(std::chrono::milliseconds(1 + rng() % 5));
    }
    ASSERT_TRUE(s.AwaitPass());
    ++rounds;
  }
  ASSERT_NO_FATAL_FAILURE(s.Stop());
  const Usage after = Settle(before.threads);
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();

  const int passes = s.Passes() - warmPasses;
  const long long changes = s.changes() - warmChanges;
  std::printf(
      "endurance: %lld changes, %d passes in %d runs after a warm-up of %lld changes and %d "
      "passes, %.1f s in all\n"
      "endurance: with the warm-up %d passes failed, %d printed 4 MiB, %d took a second or more; "
      "the longest wait for a pass after a change: %ld ms\n"
      "endurance: threads %d -> %d, descriptors %d -> %d, RSS %ld kB -> %ld kB, "
      "heap in use %ld kB -> %ld kB (RSS %ld kB before the warm-up)\n",
      changes, passes, s.runs() - 1, warmChanges, warmPasses, seconds, s.failed(), s.megabytes(),
      s.slow(), s.longestWaitMs(), before.threads, after.threads, before.fds, after.fds,
      before.rssKb, after.rssKb, before.heapKb, after.heapKb, initial.rssKb);
  std::fflush(stdout);

  EXPECT_EQ(s.problems(), "");
  EXPECT_GE(changes, targetChanges);
  EXPECT_GE(passes, targetPasses);
  // The configurator really misbehaved.
  EXPECT_GT(s.failed(), 0);
  EXPECT_GT(s.megabytes(), 0);
  EXPECT_GT(s.slow(), 0);
  EXPECT_LE(after.threads, before.threads);
  EXPECT_LE(after.fds, before.fds);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // Sanitizers keep freed memory aside on purpose, and count it their own way.
  // A few kB come and go between two quiet moments; a kilobyte kept per
  // pass would show in the short run, a few bytes in the long one.
  EXPECT_LE(after.heapKb, before.heapKb + 32);
  EXPECT_LE(after.rssKb, before.rssKb + 4 * 1024);
#endif
}

}  // namespace

#endif  // __linux__
