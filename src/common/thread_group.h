// ThreadGroup runs tasks on threads of their own and waits for all of them to
// end. A thread that has finished is joined and forgotten by the next thread
// of the group to finish (or by Wait), so a group that has run any number of
// tasks keeps at most one finished thread beside the running ones, however
// long it lives.
//
// Threads: Spawn may be called from any thread, also from a task of the group
// or under the caller's lock: it never waits. Wait may be called from any
// thread but the group's own (a task waiting for its group would wait for
// itself).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace common {

class ThreadGroup {
 public:
  ThreadGroup() = default;
  // Waits for every thread of the group.
  ~ThreadGroup();
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  // Runs `task` on a new thread of the group. The caller keeps nothing to
  // join.
  void Spawn(std::function<void()> task);

  // Returns once every task of the group has ended, also those spawned while
  // it waits, and their threads are joined.
  void Wait();

  // The threads the group holds: running ones and finished ones not yet
  // joined.
  std::size_t Size();

 private:
  // Joins finished threads, without the lock.
  static void Join(std::vector<std::thread>& threads);

  std::mutex mu_;
  std::condition_variable ended_;
  std::uint64_t nextId_ = 0;
  std::map<std::uint64_t, std::thread> running_;
  std::vector<std::thread> finished_;
};

}  // namespace common
