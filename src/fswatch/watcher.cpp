#include "fswatch/watcher.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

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
  // Set by Close; the scan checks it between directories.
  std::atomic<bool> closing{false};

  std::mutex snapshotMu;  // AddRecursive against the poll cycle
  Snapshot snapshot;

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

common::Error Watcher::AddRecursive(const std::string& path) {
  std::string wd;
  if (!platform::IsAbsolutePath(path)) {
    common::Result<std::string> got = state_->env.WorkingDirectory();
    if (got.err) return got.err;
    wd = std::move(got.value);
  }
  const std::string absolute = platform::MakeAbsolute(path, wd);
  std::lock_guard lock(state_->snapshotMu);
  return state_->snapshot.Add(absolute, state_->ignoreHidden.load());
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
  for (;;) {
    Changes changes;
    {
      std::lock_guard lock(s.snapshotMu);
      changes = s.snapshot.Rescan(s.ignoreHidden.load(), s.closing);
    }
    bool open = true;
    for (common::Error& err : changes.errors) {
      if (!(open = s.deliveries.Send({Delivery::Kind::kError, {}, std::move(err)}))) break;
    }
    const int max = s.maxEvents.load();
    std::size_t limit = changes.events.size();
    if (max > 0 && static_cast<std::size_t>(max) < limit) limit = static_cast<std::size_t>(max);
    for (std::size_t i = 0; open && i < limit; ++i) {
      open = s.deliveries.Send({Delivery::Kind::kEvent, std::move(changes.events[i]), {}});
    }
    std::unique_lock lock(s.mu);
    if (s.cv.wait_for(lock, interval, [&] { return s.closed; })) break;
  }
  std::lock_guard lock(s.mu);
  s.running = false;
  s.cv.notify_all();
  return {};
}

void Watcher::Close() {
  State& s = *state_;
  s.closing.store(true);
  s.deliveries.Close();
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
