// Channel<T> is a hand-over queue: unbuffered, so a send completes only when
// a receiver has taken the value; senders waiting at the same time are served
// first come, first served; several receivers may take from it; and it can be
// closed, which drops every value still waiting and ends every receive.
//
// A send can be made in two steps, Enqueue and Wait: the value joins the queue
// at once (for instance while the caller holds a lock that orders it against
// other values), and the caller waits for it to be taken after releasing that
// lock. All methods are safe from any thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace common {

template <typename T>
class Channel {
  struct Slot {
    explicit Slot(T v) : value(std::move(v)) {}
    T value;
    enum class State { kWaiting, kTaken, kDropped } state = State::kWaiting;
  };

 public:
  // A value that has joined the queue; Wait tells what became of it.
  class Ticket {
   public:
    Ticket() = default;

   private:
    friend class Channel;
    explicit Ticket(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
    std::shared_ptr<Slot> slot_;
  };

  Channel() = default;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Puts `value` behind the values already waiting, without waiting itself.
  // On a closed channel the value is dropped at once.
  Ticket Enqueue(T value) {
    auto slot = std::make_shared<Slot>(std::move(value));
    {
      std::lock_guard lock(mu_);
      if (closed_) {
        slot->state = Slot::State::kDropped;
      } else {
        waiting_.push_back(slot);
      }
    }
    cv_.notify_all();
    return Ticket(std::move(slot));
  }

  // Waits until the value of `ticket` has been taken (true) or dropped by a
  // close (false).
  bool Wait(const Ticket& ticket) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return ticket.slot_->state != Slot::State::kWaiting; });
    return ticket.slot_->state == Slot::State::kTaken;
  }

  // Enqueue and Wait: true once a receiver has taken the value, false when
  // the channel was closed first.
  bool Send(T value) { return Wait(Enqueue(std::move(value))); }

  // Takes the oldest waiting value, waiting for one if need be; nothing once
  // the channel is closed.
  std::optional<T> Receive() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return closed_ || !waiting_.empty(); });
    if (waiting_.empty()) return std::nullopt;
    std::shared_ptr<Slot> slot = std::move(waiting_.front());
    waiting_.pop_front();
    slot->state = Slot::State::kTaken;
    std::optional<T> value(std::move(slot->value));
    lock.unlock();
    cv_.notify_all();
    return value;
  }

  // Drops every waiting value and ends every receive, now and later.
  void Close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      for (auto& slot : waiting_) slot->state = Slot::State::kDropped;
      waiting_.clear();
    }
    cv_.notify_all();
  }

  bool Closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<Slot>> waiting_;
  bool closed_ = false;
};

}  // namespace common
