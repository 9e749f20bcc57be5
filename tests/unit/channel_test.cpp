/*
 * Checks the hand-over rules of Channel with real threads: Send waits until a receiver has taken
 * the value, Enqueue takes a place in line at once, and Wait later tells whether that value was
 * received or dropped by Close. Short sleeps give a thread time to reach its blocking call.
 */
#include "common/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

namespace {

using common::Channel;
using namespace std::chrono_literals;

TEST(Channel, SendCompletesOnlyWhenTaken) {
  Channel<int> ch;
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    EXPECT_TRUE(ch.Send(7));
    sent = true;
  });
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(sent);  // nobody has taken it yet
  EXPECT_EQ(ch.Receive(), 7);
  sender.join();
  EXPECT_TRUE(sent);
}

TEST(Channel, WaitingSendersAreServedInOrder) {
  // Tickets joined one after another (as under a lock) come out in that order.
  Channel<int> ch;
  std::vector<Channel<int>::Ticket> tickets;
  // Enqueue returns without waiting, so one thread can fix the order 0 to 49 before the waiter
  // threads start.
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
  std::thread receiver([&] {
    EXPECT_EQ(ch.Receive(), 2);
    EXPECT_EQ(ch.Receive(), std::nullopt);  // woken by the close
  });
  // Wait gives true for a value already taken, as the first one was before this call.
  EXPECT_TRUE(ch.Wait(first));
  EXPECT_TRUE(ch.Wait(second));
  std::this_thread::sleep_for(20ms);  // the receiver now waits for a value
  ch.Close();
  receiver.join();
  EXPECT_FALSE(ch.Send(4));
  EXPECT_EQ(ch.Receive(), std::nullopt);
}

TEST(Channel, ValueDroppedByCloseIsReported) {
  Channel<int> ch;
  auto ticket = ch.Enqueue(1);
  std::thread closer([&] {
    std::this_thread::sleep_for(20ms);
    ch.Close();
  });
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
      // Sender 1 sends 1, 5, 9 and so on up to 1997, so the four together send each number from 0
      // to 1999 once.
      for (int i = s; i < kValues; i += 4) EXPECT_TRUE(ch.Send(i));
    });
  }
  for (auto& s : senders) s.join();
  // Each Send has returned by now, so its value was taken and the close drops none; it only ends
  // the receivers' loops.
  ch.Close();
  for (auto& r : receivers) r.join();
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kValues));
  for (int i = 0; i < kValues; ++i) EXPECT_EQ(seen.count(i), 1u) << i;
}

}  // namespace
