/*
 * Drives a channel from several threads to pin down its hand-over: a send finishes only when a
 * receiver has taken the value, and a close makes later sends fail and receives return nullopt.
 * Enqueue fixes a value's place in the queue and returns a ticket, and Wait on that ticket tells
 * whether the value was taken or dropped. Flags and atomics order the threads, which are joined
 * before their results are read.
 */
#include "common/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using common::Channel;
using namespace std::chrono_literals;

// Set by one thread, awaited by another.
class Flag {
 public:
  void Set() {
    std::lock_guard lock(mu_);
    set_ = true;
    cv_.notify_all();
  }
  // Returns at once if Set came first, and false if it has not come within 20 seconds.
  bool Wait() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 20s, [&] { return set_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
};

TEST(Channel, SendCompletesOnlyWhenTaken) {
  Channel<int> ch;
  Flag sending;
  std::atomic<bool> receiving{false};
  std::thread sender([&] {
    sending.Set();
    EXPECT_TRUE(ch.Send(7));
    // A send that returned before a receiver came would find no receiver yet.
    EXPECT_TRUE(receiving) << "the send completed before the value was taken";
  });
  ASSERT_TRUE(sending.Wait());
  // Stored before Receive, which lets the sender go on to check it.
  receiving = true;
  EXPECT_EQ(ch.Receive(), 7);
  sender.join();
}

TEST(Channel, WaitingSendersAreServedInOrder) {
  // Tickets joined one after another (as under a lock) come out in that order.
  Channel<int> ch;
  std::vector<Channel<int>::Ticket> tickets;
  for (int i = 0; i < 50; ++i) tickets.push_back(ch.Enqueue(i));
  std::vector<std::thread> waiters;
  std::atomic<int> taken{0};
  for (auto& t : tickets) {
    waiters.emplace_back([&ch, &taken, t] { taken += ch.Wait(t) ? 1 : 0; });
  }
  for (int i = 0; i < 50; ++i) EXPECT_EQ(ch.Receive(), i);
  for (auto& w : waiters) w.join();
  EXPECT_EQ(taken, 50);
}

TEST(Channel, CloseDropsWaitingValuesAndEndsReceives) {
  Channel<int> ch;
  auto first = ch.Enqueue(1);
  auto second = ch.Enqueue(2);
  EXPECT_EQ(ch.Receive(), 1);
  Flag receivingAgain;
  std::thread receiver([&] {
    EXPECT_EQ(ch.Receive(), 2);
    receivingAgain.Set();
    EXPECT_EQ(ch.Receive(), std::nullopt);  // woken by the close, or after it
  });
  // The value was taken earlier, so the ticket must keep its result for a late Wait.
  EXPECT_TRUE(ch.Wait(first));
  EXPECT_TRUE(ch.Wait(second));
  ASSERT_TRUE(receivingAgain.Wait());
  ch.Close();
  receiver.join();
  EXPECT_FALSE(ch.Send(4));
  EXPECT_EQ(ch.Receive(), std::nullopt);
}

TEST(Channel, ValueDroppedByCloseIsReported) {
  Channel<int> ch;
  auto ticket = ch.Enqueue(1);
  Flag waiting;
  std::thread closer([&] {
    EXPECT_TRUE(waiting.Wait());
    ch.Close();
  });
  waiting.Set();
  EXPECT_FALSE(ch.Wait(ticket));
  closer.join();
}

TEST(Channel, SeveralReceiversTakeEachValueOnce) {
  Channel<int> ch;
  constexpr int kValues = 2000;
  std::mutex mu;
  std::multiset<int> seen;
  std::vector<std::thread> receivers;
  for (int r = 0; r < 3; ++r) {
    receivers.emplace_back([&] {
      while (auto v = ch.Receive()) {
        std::lock_guard lock(mu);
        seen.insert(*v);
      }
    });
  }
  std::vector<std::thread> senders;
  for (int s = 0; s < 4; ++s) {
    senders.emplace_back([&, s] {
      // Sender 1 sends 1, 5, up to 1997; together the four cover 0 to 1999 without overlap.
      for (int i = s; i < kValues; i += 4) EXPECT_TRUE(ch.Send(i));
    });
  }
  // Each Send returns after its value is taken, so Close then has nothing to drop.
  for (auto& s : senders) s.join();
  ch.Close();
  for (auto& r : receivers) r.join();
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kValues));
  for (int i = 0; i < kValues; ++i) EXPECT_EQ(seen.count(i), 1u) << i;
}

}  // namespace
