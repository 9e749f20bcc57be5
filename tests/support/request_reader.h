// Takes the window's requests from its queue on a thread of its own, as the
// UI manager would, and keeps what it took.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "event/event.h"
#include "ui/ui.h"

namespace testutil {

class RequestReader {
 public:
  explicit RequestReader(std::shared_ptr<ui::EventQueue> queue);
  // Closes the queue, which ends the reader and every send still waiting.
  ~RequestReader();
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  // The names of the requests taken so far, in order.
  std::vector<std::string> Requests();
  // The settings of the last "startSync" taken.
  event::SyncEventParams LastParams();
  // Waits until every request sent before the call has been taken and kept:
  // a marker sent behind them comes out last. False when that takes longer
  // than `timeout`.
  bool CaughtUp(std::chrono::milliseconds timeout = std::chrono::seconds(20));

 private:
  std::shared_ptr<ui::EventQueue> queue_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> requests_;
  event::SyncEventParams lastParams_;
  int markersSent_ = 0;
  int markersTaken_ = 0;
  std::thread thread_;
};

}  // namespace testutil
