#include "common/thread_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "test_util.h"

namespace {

using common::ThreadGroup;
using namespace std::chrono_literals;

// Only to end a hung test; nothing is timed.
constexpr auto kDeadline = 20s;

// A count that threads raise and a test waits on.
class Counter {
 public:
  void Add() {
    std::lock_guard lock(mu_);
    ++n_;
    cv_.notify_all();
  }
  bool WaitFor(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kDeadline, [&] { return n_ >= n; });
  }
  int Get() {
    std::lock_guard lock(mu_);
    return n_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int n_ = 0;
};

// Holds tasks until the test lets them go.
class Gate {
 public:
  void Pass() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return open_; });
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

TEST(ThreadGroup, KeepsNoFinishedThreads) {
  ThreadGroup group;
  Counter done;
  constexpr int kTasks = 300;
  for (int i = 0; i < kTasks; ++i) {
    group.Spawn([&] { done.Add(); });
    // One task at a time, so that each one ends before the next starts.
    ASSERT_TRUE(done.WaitFor(i + 1)) << "task " << i << " never ran";
  }
  // A task that ends files its own thread as finished and joins the one
  // before; the last one stays until the next ends or Wait.
  EXPECT_TRUE(testutil::PollUntil([&group] { return group.Size() <= 1; }, kDeadline))
      << "finished threads are kept: " << group.Size();
  group.Wait();
  EXPECT_EQ(group.Size(), 0u);
}

TEST(ThreadGroup, RunningTasksAreCountedUntilTheyEnd) {
  ThreadGroup group;
  Gate gate;
  Counter started;
  for (int i = 0; i < 5; ++i) {
    group.Spawn([&] {
      started.Add();
      gate.Pass();
    });
  }
  ASSERT_TRUE(started.WaitFor(5));
  EXPECT_EQ(group.Size(), 5u);
  gate.Open();
  group.Wait();
  EXPECT_EQ(group.Size(), 0u);
}

TEST(ThreadGroup, WaitReturnsOnceEveryTaskEnded) {
  ThreadGroup group;
  Gate gate;
  Counter ended;
  constexpr int kTasks = 8;
  // Half the tasks start one more task each before they end, as a watch run's
  // threads start others; Wait covers those too.
  for (int i = 0; i < kTasks / 2; ++i) {
    group.Spawn([&] {
      gate.Pass();
      group.Spawn([&] {
        gate.Pass();
        ended.Add();
      });
      ended.Add();
    });
  }
  std::thread opener([&] { gate.Open(); });
  group.Wait();
  EXPECT_EQ(ended.Get(), kTasks) << "Wait returned before every task ended";
  EXPECT_EQ(group.Size(), 0u);
  opener.join();
  // The group can be used again once it has waited.
  group.Spawn([&] { ended.Add(); });
  group.Wait();
  EXPECT_EQ(ended.Get(), kTasks + 1);
}

TEST(ThreadGroup, DestructorWaits) {
  std::atomic<bool> ended{false};
  Gate gate;
  {
    ThreadGroup group;
    group.Spawn([&] {
      gate.Pass();
      ended = true;
    });
    gate.Open();
  }
  EXPECT_TRUE(ended);
}

}  // namespace
