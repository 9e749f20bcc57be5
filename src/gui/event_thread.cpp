/*
 * Runs posted tasks one at a time on a thread the object owns: Post appends under the mutex, and
 * loop runs each task unlocked, so a task may itself post.
 */
#include "gui/event_thread.h"

#include <utility>

namespace gui {

// thread_ is declared last, so the mutex, queue and flag exist before loop uses them.
EventThread::EventThread() : thread_([this] { loop(); }) {}

EventThread::~EventThread() { Stop(); }

bool EventThread::Post(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return false;
    inbox_.push_back(std::move(task));
  }
  cv_.notify_one();
  return true;
}

void EventThread::Stop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    dropped.swap(inbox_);
  }
  cv_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void EventThread::loop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return stopping_ || !inbox_.empty(); });
      if (stopping_) return;
      task = std::move(inbox_.front());
      inbox_.pop_front();
    }
    task();
  }
}

}  // namespace gui
