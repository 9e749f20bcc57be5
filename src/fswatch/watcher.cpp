#include "fswatch/watcher.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "common/channel.h"
#include "fswatch/snapshot.h"
#include "platform/env.h"
#include "platform/paths.h"

namespace fswatch {

struct Watcher::State {
  explicit State(platform::Env& e) : env(e), snapshot(e) {}

  platform::Env& env;

  std::atomic<int> maxEvents{0};
  std::atomic<bool> ignoreHidden{false};
  std::atomic<bool> useHints{true};
  std::atomic<std::int64_t> verifyEveryMs{kVerificationInterval.count()};
  // Set by Close; the scan checks it between directories.
  std::atomic<bool> closing{false};

  std::mutex snapshotMu;  // AddRecursive against the poll cycle
  Snapshot snapshot;
  std::unique_ptr<platform::ChangeHints> hints;  // guarded by snapshotMu
  // The trees whose hints missed a change, said once.
  std::unordered_set<std::string> untrusted;  // guarded by snapshotMu

  // The hand-over to the reader. Closing it abandons a waiting delivery and
  // gives the reader kClosed from then on.
  common::Channel<Delivery> deliveries;

  std::mutex mu;  // the loop's state and its sleep
  std::condition_variable cv;
  bool closed = false;
  bool running = false;
};

Watcher::Watcher(platform::Env& env) : state_(std::make_unique<State>(env)) {}

Watcher::~Watcher() { Close(); }

void Watcher::SetMaxEvents(int n) { state_->maxEvents.store(n); }

void Watcher::IgnoreHiddenFiles(bool ignore) { state_->ignoreHidden.store(ignore); }

void Watcher::UseChangeHints(bool use) { state_->useHints.store(use); }

void Watcher::SetVerificationInterval(std::chrono::milliseconds every) {
  state_->verifyEveryMs.store(every.count());
}

namespace {

// The process's log: what it says once, for whoever looks into why the
// watcher costs more than usual. Not the user's business.
void Note(const std::vector<std::string>& notes) {
  for (const std::string& note : notes) std::fprintf(stderr, "kv-workspace: %s\n", note.c_str());
}

}  // namespace

common::Error Watcher::AddRecursive(const std::string& path) {
  std::string wd;
  if (!platform::IsAbsolutePath(path)) {
    common::Result<std::string> got = state_->env.WorkingDirectory();
    if (got.err) return got.err;
    wd = std::move(got.value);
  }
  const std::string absolute = platform::MakeAbsolute(path, wd);
  std::lock_guard lock(state_->snapshotMu);
  State& s = *state_;
  if (s.useHints.load() && !s.hints) s.hints = s.env.OpenChangeHints();
  common::Error err =
      s.snapshot.Add(absolute, s.ignoreHidden.load(), s.useHints.load() ? s.hints.get() : nullptr);
  Note(s.snapshot.TakeNotes());
  return err;
}

common::Error Watcher::Start(std::chrono::milliseconds interval) {
  State& s = *state_;
  if (interval.count() <= 0) {
    return common::Error::New("poll interval " + std::to_string(interval.count()) +
                              "ms is not positive");
  }
  {
    std::lock_guard lock(s.mu);
    // `closing` too: a Close under way has already ended the hand-overs.
    if (s.closed || s.closing.load()) return {};
    if (s.running) return common::Error::New("the watcher is already polling");
    s.running = true;
  }
  // Every this many cycles, one lists everything and checks the hints.
  const std::int64_t verifyEvery =
      std::max<std::int64_t>(1, (s.verifyEveryMs.load() + interval.count() - 1) / interval.count());
  std::int64_t sinceVerified = 0;
  // Hints taken after a verifying cycle's listing, for the next cycle.
  platform::ChangeHints::Batch carried;
  for (;;) {
    Changes changes;
    {
      std::lock_guard lock(s.snapshotMu);
      platform::ChangeHints* hints = s.useHints.load() ? s.hints.get() : nullptr;
      std::unordered_set<std::string> dirty;
      bool lost = false, verify = false;
      if (hints != nullptr) {
        platform::ChangeHints::Batch taken = hints->Take();
        dirty.insert(carried.dirs.begin(), carried.dirs.end());
        dirty.insert(taken.dirs.begin(), taken.dirs.end());
        lost = taken.lost || carried.lost;
        carried = {};
        verify = ++sinceVerified >= verifyEvery;
        if (verify) sinceVerified = 0;
      }
      // Untrusted hints, and a verifying cycle, list everything.
      const CycleHints cycle{hints, hints != nullptr && !lost && !verify ? &dirty : nullptr};
      changes = s.snapshot.Rescan(s.ignoreHidden.load(), s.closing, cycle);
      if (verify && !lost) {
        carried = hints->Take();
        dirty.insert(carried.dirs.begin(), carried.dirs.end());
        if (!carried.lost) CheckHints(changes, dirty);
      }
      Note(s.snapshot.TakeNotes());
    }
    bool open = true;
    for (common::Error& err : changes.errors) {
      if (!(open = s.deliveries.Send({Delivery::Kind::kError, {}, std::move(err)}))) break;
    }
    const int max = s.maxEvents.load();
    std::size_t limit = changes.events.size();
    if (max > 0 && static_cast<std::size_t>(max) < limit) limit = static_cast<std::size_t>(max);
    const auto dropped = static_cast<std::int64_t>(changes.events.size() - limit);
    for (std::size_t i = 0; open && i < limit; ++i) {
      const std::int64_t stands = i + 1 == limit ? 1 + dropped : 1;
      open = s.deliveries.Send({Delivery::Kind::kEvent, std::move(changes.events[i]), {}, stands});
    }
    if (!Pause(interval, carried)) break;
  }
  std::lock_guard lock(s.mu);
  s.running = false;
  s.cv.notify_all();
  return {};
}

bool Watcher::Pause(std::chrono::milliseconds interval, platform::ChangeHints::Batch& carried) {
  State& s = *state_;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point due = Clock::now() + interval;
  platform::ChangeHints* hints = nullptr;
  {
    std::lock_guard lock(s.snapshotMu);
    if (s.useHints.load() && s.snapshot.AnyFollowsHints()) hints = s.hints.get();
  }
  auto closed = [&] {
    std::lock_guard lock(s.mu);
    return s.closed;
  };
  if (hints == nullptr) {
    std::unique_lock lock(s.mu);
    return !s.cv.wait_for(lock, interval, [&] { return s.closed; });
  }
  // Close interrupts the waits and ends the sleeps. What is taken here goes
  // to the next cycle; taken, it no longer wakes a wait, only what comes
  // after it does.
  auto take = [&] {
    std::lock_guard lock(s.snapshotMu);
    platform::ChangeHints::Batch got = hints->Take();
    carried.dirs.insert(carried.dirs.end(), std::make_move_iterator(got.dirs.begin()),
                        std::make_move_iterator(got.dirs.end()));
    carried.lost = carried.lost || got.lost;
  };
  if (!hints->Wait(std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()))) {
    return !closed();
  }
  // Until `t`, or false once the watcher is closed.
  auto sleep = [&](Clock::time_point t) {
    std::unique_lock lock(s.mu);
    return !s.cv.wait_until(lock, t, [&] { return s.closed; });
  };
  // A change seldom comes alone (an editor's save writes, renames and
  // touches; a generator writes many files): the cycle waits until the
  // notifications have settled, or for kHintSettleLimit at most. Each round
  // reads what came once and waits for the next: the quiet is counted from
  // that read. The first reads at once (a save is over by the time its first
  // notification is seen); every later one first lets what is coming gather.
  const Clock::time_point limit = std::min(due, Clock::now() + kHintSettleLimit);
  for (bool first = true;; first = false) {
    if (!first && !sleep(std::min(limit, Clock::now() + kHintGather))) return false;
    take();
    const Clock::time_point now = Clock::now();
    if (now >= limit) break;
    const Clock::time_point quiet = std::min(limit, now + kHintSettle);
    if (!hints->Wait(std::chrono::ceil<std::chrono::milliseconds>(quiet - now))) break;
  }
  return !closed();
}

void Watcher::CheckHints(const Changes& changes, const std::unordered_set<std::string>& named) {
  // A directory differs in its listing when an entry in it changed, so a
  // hint names it, or when a directory in it changed (its own status is an
  // entry here), so a hint names that one.
  State& s = *state_;
  std::unordered_set<std::string_view> covered(named.begin(), named.end());
  for (const std::string& dir : named) {
    if (const std::string_view up = platform::ParentOf(dir); !up.empty()) covered.insert(up);
  }
  for (const auto& [dir, root] : changes.changedDirs) {
    if (covered.contains(dir) || !s.snapshot.FollowsHints(root)) continue;
    s.snapshot.StopFollowingHints(root);
    if (s.untrusted.insert(root).second) {
      Note({"change notifications missed a change in " + dir + ": " + root +
            " is listed in full every cycle from now on"});
    }
  }
}

void Watcher::Close() {
  State& s = *state_;
  s.closing.store(true);
  s.deliveries.Close();
  {
    std::lock_guard lock(s.snapshotMu);
    if (s.hints) s.hints->Interrupt();
  }
  std::unique_lock lock(s.mu);
  s.closed = true;
  s.cv.notify_all();
  s.cv.wait(lock, [&] { return !s.running; });
}

Watcher::Delivery Watcher::Next() {
  std::optional<Delivery> d = state_->deliveries.Receive();
  if (!d) return {Delivery::Kind::kClosed, {}, {}};
  return std::move(*d);
}

}  // namespace fswatch
