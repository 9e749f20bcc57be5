// Observable<T> is a value that widgets bind to: setting it stores the new
// value under a mutex and then tells every subscriber, outside the lock, so a
// subscriber may read the value again or post work elsewhere without any risk
// of a deadlock. Safe from any thread.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace common {

template <typename T>
class Observable {
 public:
  using Subscriber = std::function<void(const T&)>;

  explicit Observable(T initial = T()) : value_(std::move(initial)) {}
  Observable(const Observable&) = delete;
  Observable& operator=(const Observable&) = delete;

  T Get() const {
    std::lock_guard lock(mu_);
    return value_;
  }

  void Set(T value) {
    Update([&](T& v) {
      v = std::move(value);
      return true;
    });
  }

  // Changes the value in one step with respect to every other Set and Update:
  // `fn` runs under the lock and says whether it changed anything worth
  // telling the subscribers about.
  template <typename Fn>
  void Update(Fn&& fn) {
    T copy;
    std::map<int, Subscriber> subscribers;
    {
      std::lock_guard lock(mu_);
      if (!fn(value_)) return;
      copy = value_;
      subscribers = subscribers_;
    }
    for (auto& [id, s] : subscribers) s(copy);
  }

  // `s` is called with every new value (not with the current one). Gives an id
  // for Unsubscribe.
  int Subscribe(Subscriber s) {
    std::lock_guard lock(mu_);
    subscribers_.emplace(nextId_, std::move(s));
    return nextId_++;
  }
  void Unsubscribe(int id) {
    std::lock_guard lock(mu_);
    subscribers_.erase(id);
  }

 private:
  mutable std::mutex mu_;
  T value_;
  std::map<int, Subscriber> subscribers_;
  int nextId_ = 1;
};

}  // namespace common
