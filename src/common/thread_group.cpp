#include "common/thread_group.h"

#include <utility>

namespace common {

ThreadGroup::~ThreadGroup() { Wait(); }

void ThreadGroup::Join(std::vector<std::thread>& threads) {
  for (std::thread& t : threads) t.join();
  threads.clear();
}

void ThreadGroup::Spawn(std::function<void()> task) {
  std::lock_guard lock(mu_);
  const std::uint64_t id = nextId_++;
  // Made under the lock: the new thread needs it to file itself as finished,
  // so it always finds its entry in place.
  running_.emplace(id, std::thread([this, id, task = std::move(task)] {
                     task();
                     std::vector<std::thread> earlier;
                     {
                       std::lock_guard lock(mu_);
                       earlier.swap(finished_);
                       auto self = running_.find(id);
                       finished_.push_back(std::move(self->second));
                       running_.erase(self);
                     }
                     ended_.notify_all();
                     // They have filed themselves and are only leaving.
                     Join(earlier);
                   }));
}

void ThreadGroup::Wait() {
  std::unique_lock lock(mu_);
  for (;;) {
    ended_.wait(lock, [this] { return running_.empty() || !finished_.empty(); });
    if (running_.empty() && finished_.empty()) return;
    std::vector<std::thread> reaped;
    reaped.swap(finished_);
    lock.unlock();
    Join(reaped);
    lock.lock();
  }
}

std::size_t ThreadGroup::Size() {
  std::lock_guard lock(mu_);
  return running_.size() + finished_.size();
}

}  // namespace common
