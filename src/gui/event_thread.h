// EventThread is the window's serial worker: every control handler of the
// view model runs here, one at a time and in the order posted, so a handler
// that blocks (npm, the bug report) never freezes the window and later input
// simply waits its turn.
//
// Threads: Post may be called from any thread and never blocks. Stop waits
// for the task that is running; nothing here ever waits on the GUI thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace gui {

class EventThread {
 public:
  EventThread();
  // Stop().
  ~EventThread();

  EventThread(const EventThread&) = delete;
  EventThread& operator=(const EventThread&) = delete;

  // Queues `task` behind every task posted before it; true. Once Stop has
  // begun the task is dropped; false.
  bool Post(std::function<void()> task);

  // Drops the tasks not yet started and waits for the running one to return.
  // The tool itself never calls it (it leaves with std::_Exit); tests do,
  // after they have unblocked whatever a handler may wait on.
  void Stop();

 private:
  void loop();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> inbox_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace gui
